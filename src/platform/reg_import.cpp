#include "platform/reg_import.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <system_error>
#include <utility>

#include "platform/base/code_page.h"
#include "platform/os/last_error.h"
#include "platform/os/registry.h"
#include "platform/os/registry_key.h"
#include "platform/os/system_error_text.h"
#include "platform/os/win32_errors.h"
#include "platform/registry_names.h"
#include "platform/registry_tree_delete.h"

namespace qm::platform {
namespace {

std::string KeyText(os::HKEY root, std::u16string_view path) {
  std::string text = RootKeyName(root);
  if (!path.empty()) {
    text += '\\';
    text += WideToAnsi(path);
  }
  return text;
}

std::string Failure(std::string what, std::uint32_t code) {
  return what + ": " + os::SystemErrorText(code);
}

// The key most recently written to stays open, since values come in runs
// under one key. A key that could not be created is remembered too, so that
// its values are skipped without a problem each (the key line has one).
class KeyCache {
 public:
  // ERROR_SUCCESS with *key set, or the error of creating it; `repeated`
  // tells that this error was already answered for the same key.
  std::uint32_t Get(os::HKEY root, const std::u16string& path, os::HKEY* key, bool* repeated) {
    *repeated = false;
    if (valid_ && root == root_ && path == path_) {
      *repeated = error_ != os::ERROR_SUCCESS;
      *key = handle_.Get();
      return error_;
    }
    Close();
    error_ = os::RegCreateKeyExW(root, path, os::KEY_ALL_ACCESS, handle_.Receive());
    valid_ = true;
    root_ = root;
    path_ = path;
    *key = handle_.Get();
    return error_;
  }

  void Close() {
    handle_.Reset();
    valid_ = false;
  }

 private:
  bool valid_ = false;
  os::HKEY root_ = 0;
  std::u16string path_;
  os::RegKeyCloser handle_;
  std::uint32_t error_ = os::ERROR_SUCCESS;
};

bool IsNotFound(std::uint32_t code) {
  return code == os::ERROR_FILE_NOT_FOUND || code == os::ERROR_PATH_NOT_FOUND;
}

// A key that is already gone counts as deleted.
std::uint32_t DeleteKeyTree(os::HKEY root, const std::u16string& path) {
  if (DeleteRegKeyTreeW(root, path)) return os::ERROR_SUCCESS;
  const std::uint32_t code = os::GetLastError();
  return code != os::ERROR_SUCCESS ? code : os::ERROR_GEN_FAILURE;
}

class Importer {
 public:
  explicit Importer(RegImportResult& result) : result_(result) {}

  void Apply(const RegImportOp& op) {
    switch (op.Action) {
      case RegImportAction::CreateKey:
        CreateKey(op);
        break;
      case RegImportAction::SetValue:
        SetValue(op);
        break;
      case RegImportAction::DeleteValue:
        DeleteValue(op);
        break;
      case RegImportAction::DeleteKey:
        DeleteKey(op);
        break;
    }
  }

 private:
  void Problem(std::size_t line, std::string reason) {
    result_.Problems.push_back({line, std::move(reason)});
  }

  void CreateKey(const RegImportOp& op) {
    os::HKEY key = 0;
    bool repeated = false;
    // A second header for the same key opens it afresh.
    keys_.Close();
    const std::uint32_t rc = keys_.Get(op.Root, op.KeyPath, &key, &repeated);
    if (rc != os::ERROR_SUCCESS) {
      Problem(op.Line, Failure("cannot create key " + KeyText(op.Root, op.KeyPath), rc));
      return;
    }
    ++result_.KeysWritten;
  }

  // The key of a value operation; false when it cannot be had.
  bool ValueKey(const RegImportOp& op, const char* what, os::HKEY* key) {
    bool repeated = false;
    const std::uint32_t rc = keys_.Get(op.Root, op.KeyPath, key, &repeated);
    if (rc == os::ERROR_SUCCESS) return true;
    if (!repeated) {
      Problem(op.Line, Failure(std::string("cannot ") + what + " \"" + WideToAnsi(op.ValueName) +
                                   "\" in " + KeyText(op.Root, op.KeyPath),
                               rc));
    }
    return false;
  }

  void SetValue(const RegImportOp& op) {
    os::HKEY key = 0;
    if (!ValueKey(op, "set value", &key)) return;
    const std::uint32_t rc = os::RegSetValueExW(key, op.ValueName, op.Type, op.Data.data(),
                                                static_cast<std::uint32_t>(op.Data.size()));
    if (rc != os::ERROR_SUCCESS) {
      Problem(op.Line, Failure("cannot set value \"" + WideToAnsi(op.ValueName) + "\"", rc));
      return;
    }
    ++result_.ValuesWritten;
  }

  void DeleteValue(const RegImportOp& op) {
    os::HKEY key = 0;
    if (!ValueKey(op, "delete value", &key)) return;
    const std::uint32_t rc = os::RegDeleteValueW(key, op.ValueName);
    if (rc != os::ERROR_SUCCESS && !IsNotFound(rc)) {
      Problem(op.Line, Failure("cannot delete value \"" + WideToAnsi(op.ValueName) + "\"", rc));
      return;
    }
    ++result_.Deletions;
  }

  void DeleteKey(const RegImportOp& op) {
    // The cached key may lie inside the tree.
    keys_.Close();
    const std::uint32_t rc = DeleteKeyTree(op.Root, op.KeyPath);
    if (rc != os::ERROR_SUCCESS) {
      Problem(op.Line, Failure("cannot delete key " + KeyText(op.Root, op.KeyPath), rc));
      return;
    }
    ++result_.Deletions;
  }

  RegImportResult& result_;
  KeyCache keys_;
};

// The Win32 error of a failed file access, as far as the host tells it.
std::uint32_t Win32ErrorOf(const std::error_code& error) {
  if (error == std::errc::no_such_file_or_directory) return os::ERROR_FILE_NOT_FOUND;
  if (error == std::errc::not_a_directory) return os::ERROR_PATH_NOT_FOUND;
  if (error == std::errc::permission_denied || error == std::errc::is_a_directory ||
      error == std::errc::operation_not_permitted) {
    return os::ERROR_ACCESS_DENIED;
  }
  if (error == std::errc::filename_too_long) return os::ERROR_FILENAME_EXCED_RANGE;
  return os::ERROR_READ_FAULT;
}

}  // namespace

RegImportResult ImportRegText(std::string_view bytes) {
  RegImportResult result;
  RegImportScript script = ParseRegText(bytes);
  result.Ok = script.Ok;
  result.Error = std::move(script.Error);
  result.Problems = std::move(script.Problems);
  if (!result.Ok) return result;
  {
    Importer importer(result);
    for (const RegImportOp& op : script.Ops) importer.Apply(op);
  }
  std::stable_sort(
      result.Problems.begin(), result.Problems.end(),
      [](const RegImportProblem& a, const RegImportProblem& b) { return a.Line < b.Line; });
  return result;
}

RegImportResult ImportRegFile(const std::filesystem::path& file) {
  RegImportResult result;
  const std::string shownName = Utf8ToAnsi(file.string());
  const auto fail = [&](std::uint32_t code) {
    result.Error = Failure("cannot read \"" + shownName + "\"", code);
    return result;
  };

  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(file, error);
  if (error) return fail(Win32ErrorOf(error));
  if (std::filesystem::is_directory(status)) return fail(os::ERROR_ACCESS_DENIED);

  std::ifstream stream(file, std::ios::binary);
  if (!stream) {
    return fail(Win32ErrorOf(std::error_code(errno, std::generic_category())));
  }
  // One byte more than allowed tells a file that is too large, also one that
  // grows while it is read.
  std::string bytes;
  constexpr std::size_t kChunk = std::size_t{1} << 16;
  while (stream && bytes.size() <= kMaxRegTextSize) {
    const std::size_t old = bytes.size();
    bytes.resize(old + kChunk);
    stream.read(bytes.data() + old, static_cast<std::streamsize>(kChunk));
    bytes.resize(old + static_cast<std::size_t>(stream.gcount()));
  }
  if (stream.bad()) return fail(os::ERROR_READ_FAULT);
  if (bytes.size() > kMaxRegTextSize) {
    result.Error = "\"" + shownName + "\" is larger than 64 MB: not registry text";
    return result;
  }
  return ImportRegText(bytes);
}

}  // namespace qm::platform
