# Settings of the build that the program and its tools share. Keys live here
# and nowhere else; the code sees them through the generated build_settings.h.

# Passphrase whose SHA-1 digest keys the cipher of the definitions database.
set(QM_DATABASE_PASSPHRASE "PRUL57zbqxoWW")
