/*
 * Named Win32 error numbers, each an inline constexpr uint32_t, so every file that includes the
 * header shares one definition. The OS layer's calls answer these numbers, either as the thread's
 * last error or, for the registry, as a return value. Callers compare against the names, so a
 * number must keep its Windows value.
 */
#pragma once

#include <cstdint>

// The Win32 error numbers the program meets, under their Windows names. The
// OS layer reports every failure as one of these, so callers and log lines
// read as they would on Windows.
namespace qm::os {

// Zero means success, so a zero-initialised error code reads as no failure; every registry call
// answers this value when it succeeds.
inline constexpr uint32_t ERROR_SUCCESS = 0;
inline constexpr uint32_t ERROR_INVALID_FUNCTION = 1;
inline constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
inline constexpr uint32_t ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr uint32_t ERROR_INVALID_ACCESS = 12;
inline constexpr uint32_t ERROR_INVALID_DATA = 13;
inline constexpr uint32_t ERROR_OUTOFMEMORY = 14;
inline constexpr uint32_t ERROR_INVALID_DRIVE = 15;
inline constexpr uint32_t ERROR_NOT_SAME_DEVICE = 17;
// Ends a Toolhelp snapshot walk: Process32Next and Module32Next give false with this after the
// last entry.
inline constexpr uint32_t ERROR_NO_MORE_FILES = 18;
inline constexpr uint32_t ERROR_WRITE_PROTECT = 19;
inline constexpr uint32_t ERROR_NOT_READY = 21;
inline constexpr uint32_t ERROR_SEEK = 25;
inline constexpr uint32_t ERROR_WRITE_FAULT = 29;
inline constexpr uint32_t ERROR_READ_FAULT = 30;
inline constexpr uint32_t ERROR_GEN_FAILURE = 31;
inline constexpr uint32_t ERROR_SHARING_VIOLATION = 32;
inline constexpr uint32_t ERROR_LOCK_VIOLATION = 33;
inline constexpr uint32_t ERROR_HANDLE_EOF = 38;
inline constexpr uint32_t ERROR_HANDLE_DISK_FULL = 39;
inline constexpr uint32_t ERROR_NOT_SUPPORTED = 50;
inline constexpr uint32_t ERROR_BAD_NETPATH = 53;
inline constexpr uint32_t ERROR_FILE_EXISTS = 80;
inline constexpr uint32_t ERROR_CANNOT_MAKE = 82;
// Given for texts that WritePrivateProfileStringA could not read back as written, and by
// OpenProcess for an id no running process has, id 0 included.
inline constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr uint32_t ERROR_BROKEN_PIPE = 109;
inline constexpr uint32_t ERROR_OPEN_FAILED = 110;
inline constexpr uint32_t ERROR_BUFFER_OVERFLOW = 111;
inline constexpr uint32_t ERROR_DISK_FULL = 112;
inline constexpr uint32_t ERROR_CALL_NOT_IMPLEMENTED = 120;
inline constexpr uint32_t ERROR_SEM_TIMEOUT = 121;
// GetTokenUser sets this with *needed when the buffer is too small; registry reads use
// ERROR_MORE_DATA for the same case instead.
inline constexpr uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr uint32_t ERROR_INVALID_NAME = 123;
inline constexpr uint32_t ERROR_MOD_NOT_FOUND = 126;
inline constexpr uint32_t ERROR_PROC_NOT_FOUND = 127;
inline constexpr uint32_t ERROR_DIR_NOT_EMPTY = 145;
inline constexpr uint32_t ERROR_BAD_PATHNAME = 161;
inline constexpr uint32_t ERROR_BUSY = 170;
inline constexpr uint32_t ERROR_ALREADY_EXISTS = 183;
inline constexpr uint32_t ERROR_BAD_EXE_FORMAT = 193;
inline constexpr uint32_t ERROR_ENVVAR_NOT_FOUND = 203;
inline constexpr uint32_t ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr uint32_t ERROR_FILE_TOO_LARGE = 223;
inline constexpr uint32_t ERROR_PIPE_BUSY = 231;
inline constexpr uint32_t ERROR_NO_DATA = 232;
inline constexpr uint32_t ERROR_PIPE_NOT_CONNECTED = 233;
// RegQueryValueEx answers this when *dataSize is too small; it sets *dataSize to the size needed
// and copies nothing.
inline constexpr uint32_t ERROR_MORE_DATA = 234;
// A wait result rather than an error, kept here among the numbers. At 258 it is one below
// STILL_ACTIVE (259 in processes.h), which has the same value as ERROR_NO_MORE_ITEMS below, so an
// exit code must not be tested against that name.
inline constexpr uint32_t WAIT_TIMEOUT = 258;
// Registry enumeration answers this for an index past the last subkey or value.
inline constexpr uint32_t ERROR_NO_MORE_ITEMS = 259;
// ShellExecuteExW sets this when the working folder does not exist.
inline constexpr uint32_t ERROR_DIRECTORY = 267;
inline constexpr uint32_t ERROR_NOT_OWNER = 288;
// EnumProcessModules fails with this for a process that has no image, such as a kernel thread.
inline constexpr uint32_t ERROR_PARTIAL_COPY = 299;
inline constexpr uint32_t ERROR_OPERATION_ABORTED = 995;
inline constexpr uint32_t ERROR_NOACCESS = 998;
inline constexpr uint32_t ERROR_INVALID_FLAGS = 1004;
inline constexpr uint32_t ERROR_FILE_INVALID = 1006;
inline constexpr uint32_t ERROR_NO_TOKEN = 1008;
inline constexpr uint32_t ERROR_BADDB = 1009;
inline constexpr uint32_t ERROR_BADKEY = 1010;
inline constexpr uint32_t ERROR_CANTOPEN = 1011;
inline constexpr uint32_t ERROR_CANTREAD = 1012;
inline constexpr uint32_t ERROR_CANTWRITE = 1013;
inline constexpr uint32_t ERROR_REGISTRY_CORRUPT = 1015;
inline constexpr uint32_t ERROR_REGISTRY_IO_FAILED = 1016;
inline constexpr uint32_t ERROR_KEY_DELETED = 1018;
inline constexpr uint32_t ERROR_KEY_HAS_CHILDREN = 1020;
inline constexpr uint32_t ERROR_IO_DEVICE = 1117;
inline constexpr uint32_t ERROR_TOO_MANY_LINKS = 1142;
inline constexpr uint32_t ERROR_NOT_FOUND = 1168;
inline constexpr uint32_t ERROR_CANCELLED = 1223;
inline constexpr uint32_t ERROR_CONNECTION_REFUSED = 1225;
inline constexpr uint32_t ERROR_DISK_QUOTA_EXCEEDED = 1295;
inline constexpr uint32_t ERROR_PRIVILEGE_NOT_HELD = 1314;
inline constexpr uint32_t ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr uint32_t ERROR_TIMEOUT = 1460;
inline constexpr uint32_t ERROR_CANT_RESOLVE_FILENAME = 1921;

}  // namespace qm::os
