# Settings of the build that the program and its tools share. Keys live here
# and nowhere else; the code sees them through the generated build_settings.h.

# Passphrase whose SHA-1 digest keys the cipher of the definitions database.
set(QM_DATABASE_PASSPHRASE "PRUL57zbqxoWW")

# The program file's version: major.minor.release, and the build number that
# completes it (the log header shows both).
set(QM_FILE_VERSION "2.0.0")
set(QM_BUILD_NUMBER 1)
string(REPLACE "." ";" _qm_file_version_parts "${QM_FILE_VERSION}")
list(GET _qm_file_version_parts 0 QM_FILE_VERSION_MAJOR)
list(GET _qm_file_version_parts 1 QM_FILE_VERSION_MINOR)
list(GET _qm_file_version_parts 2 QM_FILE_VERSION_RELEASE)
