# Settings of the build that the program and its tools share. Keys live here
# and nowhere else; the code sees them through the generated build_settings.h.

# Passphrase whose SHA-1 digest keys the cipher of the definitions database.
set(QM_DATABASE_PASSPHRASE "PRUL57zbqxoWW")

# Passphrase whose SHA-1 digest keys the cipher of the shields file.
set(QM_SHIELDS_PASSPHRASE "RopeGuZed37Vintorash51")

# The program file's version: major.minor.release, and the build number that
# completes it (the log header shows both).
set(QM_FILE_VERSION "2.0.0")
set(QM_BUILD_NUMBER 1)
string(REPLACE "." ";" _qm_file_version_parts "${QM_FILE_VERSION}")
list(GET _qm_file_version_parts 0 QM_FILE_VERSION_MAJOR)
list(GET _qm_file_version_parts 1 QM_FILE_VERSION_MINOR)
list(GET _qm_file_version_parts 2 QM_FILE_VERSION_RELEASE)

# The maker's name and copyright line (the language file's "%COMPANY%" and
# "%COPYRIGHT%"), the legal notice of the splash window, and the vendor's web
# site: the links of the main window and, with its update path, the address
# the update library is given.
set(QM_COMPANY_NAME "Quellmark Software")
set(QM_COPYRIGHT_LINE "Copyright (C) 2005 Quellmark Software. All rights reserved.")
set(QM_LEGAL_NOTICE "This program is protected by copyright law and international treaties.")
set(QM_VENDOR_SITE "https://www.quellmark.example")
