// The handle library stand-in (holders of a file from /proc/<pid>/fd, process
// names, closing refused) and the program's wrappers around it: the kept
// library, the warning when it cannot be loaded, and the name buffer retry.
#include "removal/handle_library.h"

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/code_page.h"
#include "platform/base/log_sink.h"
#include "platform/os/last_error.h"
#include "platform/os/win32_errors.h"
#include "support/child_process.h"
#include "support/run_program.h"
#include "unit/platform/machine_root_fixture.h"

namespace qm::removal {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// A process id no host hands out (above the largest pid_max).
constexpr std::uint32_t kNoSuchProcess = 0x7FFFFFF0;

using Holder = std::pair<std::uint32_t, std::uint32_t>;  // process id, handle value

std::vector<Holder> Pairs(const std::vector<THandleHolder>& holders) {
  std::vector<Holder> pairs;
  for (const THandleHolder& holder : holders)
    pairs.emplace_back(holder.ProcessId(), holder.HandleValue());
  return pairs;
}

// An open descriptor of this test process, closed at the end of the test.
class OwnDescriptor {
 public:
  explicit OwnDescriptor(const fs::path& file) : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~OwnDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  OwnDescriptor(const OwnDescriptor&) = delete;
  OwnDescriptor& operator=(const OwnDescriptor&) = delete;
  std::uint32_t Value() const { return static_cast<std::uint32_t>(fd_); }

 private:
  int fd_;
};

class HandleLibraryTest : public test::MachineRootFixture {
 protected:
  void SetUp() override {
    MachineRootFixture::SetUp();
    os::ResetHandleLibraryForTests();
    ResetHandleLibraryCacheForTests();
    SetLogSink([this](std::string_view line) { logs_.emplace_back(line); });
  }
  void TearDown() override {
    SetLogSink(nullptr);
    os::ResetHandleLibraryForTests();
    ResetHandleLibraryCacheForTests();
    MachineRootFixture::TearDown();
  }

  // Starts a copy of map_probe placed at `image` (below the machine root)
  // with the arguments given.
  void StartProbe(std::string_view image, const std::vector<std::string>& arguments) {
    const fs::path copy = root_ / image;
    fs::create_directories(copy.parent_path());
    fs::copy_file(test::BuiltProgram("map_probe"), copy);
    probe_.emplace(copy, arguments);
    ASSERT_TRUE(probe_->WaitReady()) << "map_probe did not get ready";
  }
  std::uint32_t ProbeId() const { return probe_->Id(); }

  std::optional<test::ChildProcess> probe_;
  std::vector<std::string> logs_;
};

// The probe holds the file through one descriptor; every name of the same
// file (another case, a hard link) finds it, since the file itself is
// compared and not the text of its descriptor's link.
TEST_F(HandleLibraryTest, AHeldFileListsItsHolderUnderEveryNameOfTheFile) {
  const fs::path held = MakeFile("drive_c/data/Held.txt");
  fs::create_hard_link(held, root_ / "drive_c/alias.txt");
  StartProbe("drive_c/x/probe.exe", {"--open", held.string()});

  const std::vector<std::u16string> names{u"C:\\data\\Held.txt", u"c:\\DATA\\held.TXT",
                                          u"C:\\alias.txt"};
  for (const std::u16string& name : names) {
    SCOPED_TRACE(platform::WideToUtf8(name));
    std::vector<THandleHolder> holders;
    ASSERT_TRUE(QueryFileHandles(name, holders));
    ASSERT_EQ(holders.size(), 1u);
    EXPECT_EQ(holders[0].ProcessId(), ProbeId());
    // The handle value is the probe's descriptor number of that file.
    const fs::path link =
        "/proc/" + std::to_string(ProbeId()) + "/fd/" + std::to_string(holders[0].HandleValue());
    EXPECT_EQ(fs::read_symlink(link), held);
    // The rest of the 84-byte record stays zero.
    const auto& bytes = holders[0].Bytes;
    EXPECT_TRUE(
        std::all_of(bytes.begin() + 12, bytes.end(), [](std::uint8_t b) { return b == 0; }));
  }
}

TEST_F(HandleLibraryTest, HoldersComeInProcessOrderAndThenHandleOrder) {
  const fs::path held = MakeFile("drive_c/held.txt");
  StartProbe("drive_c/x/probe.exe", {"--open", held.string(), "--open", held.string()});
  const OwnDescriptor first(held);
  const OwnDescriptor second(held);

  std::vector<THandleHolder> holders;
  ASSERT_TRUE(QueryFileHandles(u"C:\\held.txt", holders));

  const std::vector<Holder> found = Pairs(holders);
  const auto own = static_cast<std::uint32_t>(::getpid());
  std::vector<Holder> probeHolders;
  std::copy_if(found.begin(), found.end(), std::back_inserter(probeHolders),
               [&](const Holder& holder) { return holder.first == ProbeId(); });
  ASSERT_EQ(probeHolders.size(), 2u);
  std::vector<Holder> expected{{own, first.Value()}, {own, second.Value()}};
  expected.insert(expected.end(), probeHolders.begin(), probeHolders.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_LT(probeHolders[0].second, probeHolders[1].second);
  EXPECT_EQ(found, expected);
}

TEST_F(HandleLibraryTest, AFileNobodyHoldsHasNoHoldersAndAMissingOneFails) {
  MakeFile("drive_c/free.txt");
  StartProbe("drive_c/x/probe.exe", {});

  std::vector<THandleHolder> holders{THandleHolder::Make(4, 4)};
  EXPECT_TRUE(QueryFileHandles(u"C:\\free.txt", holders));
  EXPECT_THAT(holders, IsEmpty());

  const struct {
    std::u16string_view Path;
    std::uint32_t Error;
  } missing[] = {
      {u"C:\\gone.txt", os::ERROR_FILE_NOT_FOUND},
      {u"C:\\nowhere\\gone.txt", os::ERROR_PATH_NOT_FOUND},
      {u"Q:\\gone.txt", os::ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : missing) {
    SCOPED_TRACE(platform::WideToUtf8(c.Path));
    holders = {THandleHolder::Make(4, 4)};
    EXPECT_FALSE(QueryFileHandles(c.Path, holders));
    EXPECT_EQ(os::GetLastError(), c.Error);
    EXPECT_THAT(holders, IsEmpty());
  }
}

TEST_F(HandleLibraryTest, ClosingAHandleOfAnotherProcessIsRefusedAndItKeepsIt) {
  const fs::path held = MakeFile("drive_c/held.txt");
  StartProbe("drive_c/x/probe.exe", {"--open", held.string()});
  std::vector<THandleHolder> holders;
  ASSERT_TRUE(QueryFileHandles(u"C:\\held.txt", holders));
  ASSERT_EQ(holders.size(), 1u);

  os::SetLastError(0);
  EXPECT_FALSE(CloseRemoteHandle(ProbeId(), holders[0].HandleValue()));
  EXPECT_EQ(os::GetLastError(), os::ERROR_ACCESS_DENIED);

  std::vector<THandleHolder> after;
  ASSERT_TRUE(QueryFileHandles(u"C:\\held.txt", after));
  EXPECT_EQ(Pairs(after), Pairs(holders));
}

TEST_F(HandleLibraryTest, TheProcessNameIsTheFileNameOfItsImage) {
  StartProbe("drive_c/Program Files/Bad Tool/bad.exe", {});
  os::SetLastError(4242);
  EXPECT_EQ(GetProcessName(ProbeId()), u"bad.exe");
  EXPECT_EQ(GetProcessName(kNoSuchProcess), u"");
  // The wrapper leaves the caller's last error alone, found or not.
  EXPECT_EQ(os::GetLastError(), 4242u);
  EXPECT_THAT(logs_, IsEmpty());
}

// The stand-in's own buffer contract, which the wrapper's retry relies on.
TEST_F(HandleLibraryTest, TheStandInAsksForTheSizeItNeeds) {
  StartProbe("drive_c/x/probe.exe", {});
  os::HandleLibrary* library = os::LoadHandleLibrary();
  ASSERT_NE(library, nullptr);
  char16_t buffer[16];
  std::fill(std::begin(buffer), std::end(buffer), u'#');

  std::uint32_t size = 9;  // "probe.exe" needs 10 with its zero
  EXPECT_FALSE(library->ProcessName(ProbeId(), buffer, &size));
  EXPECT_EQ(os::GetLastError(), os::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(buffer[0], u'#');

  EXPECT_TRUE(library->ProcessName(ProbeId(), buffer, &size));
  EXPECT_EQ(std::u16string(buffer), u"probe.exe");
  EXPECT_EQ(size, 9u);

  size = 16;
  EXPECT_FALSE(library->ProcessName(kNoSuchProcess, buffer, &size));
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_PARAMETER);
}

// Without the library every use tries to load it again and logs why it
// could not; the calls fail as documented.
TEST_F(HandleLibraryTest, WithoutTheLibraryEachUseWarnsOnceAndFails) {
  AddDrive('z', "/");  // so that the test program has a Windows path
  os::SetHandleLibraryForTests(nullptr);
  std::string folder = "Z:" + fs::read_symlink("/proc/self/exe").parent_path().string();
  std::replace(folder.begin(), folder.end(), '/', '\\');
  const std::string warning = "WARNING: Could not load dynamic library \"" + folder +
                              "\\hlib.dll\": Error 126: The specified module could not be found.";

  std::vector<THandleHolder> holders{THandleHolder::Make(4, 4)};
  os::SetLastError(0);
  EXPECT_FALSE(QueryFileHandles(u"C:\\x.txt", holders));
  EXPECT_EQ(os::GetLastError(), os::ERROR_PROC_NOT_FOUND);
  EXPECT_THAT(holders, IsEmpty());

  os::SetLastError(0);
  EXPECT_FALSE(CloseRemoteHandle(1, 4));
  EXPECT_EQ(os::GetLastError(), os::ERROR_PROC_NOT_FOUND);

  os::SetLastError(4242);
  EXPECT_EQ(GetProcessName(static_cast<std::uint32_t>(::getpid())), u"");
  EXPECT_EQ(os::GetLastError(), 4242u);

  EXPECT_EQ(GetHandleLibrary(), nullptr);
  EXPECT_THAT(logs_, ElementsAre(warning, warning, warning, warning));

  // Once it can be loaded it is kept, even if loading would fail again.
  os::ResetHandleLibraryForTests();
  os::HandleLibrary* library = GetHandleLibrary();
  ASSERT_NE(library, nullptr);
  os::SetHandleLibraryForTests(nullptr);
  EXPECT_EQ(GetHandleLibrary(), library);
  EXPECT_EQ(logs_.size(), 4u);
}

// A library that knows one process, whose name is `Name`, and follows the
// buffer rules of the real one; it notes every size it is handed.
class FakeLibrary : public os::HandleLibrary {
 public:
  std::u16string Name;
  std::uint32_t FailWith = 0;   // another error instead of an answer
  bool AlwaysTooSmall = false;  // asks for more however much it gets
  std::uint32_t AskFor = 0;     // the size it asks for instead of the true one
  std::vector<std::uint32_t> SizesSeen;
  bool RetryBufferZeroed = true;

  bool ProcessName(std::uint32_t /*processId*/, char16_t* buffer, std::uint32_t* size) override {
    SizesSeen.push_back(*size);
    if (SizesSeen.size() > 1) {
      RetryBufferZeroed = std::all_of(buffer, buffer + *size, [](char16_t c) { return c == 0; });
    }
    if (FailWith != 0) {
      os::SetLastError(FailWith);
      return false;
    }
    const auto needed = static_cast<std::uint32_t>(Name.size() + 1);
    if (*size < needed || AlwaysTooSmall) {
      *size = AskFor != 0 ? AskFor : needed + (AlwaysTooSmall ? 1 : 0);
      os::SetLastError(os::ERROR_INSUFFICIENT_BUFFER);
      return false;
    }
    std::copy(Name.begin(), Name.end(), buffer);
    buffer[Name.size()] = 0;
    return true;
  }
  bool FileHandles(std::u16string_view /*path*/, std::vector<THandleHolder>& holders) override {
    holders = {THandleHolder::Make(0x1c, 77)};
    return true;
  }
  bool CloseHandleIn(std::uint32_t processId, std::uint32_t handleValue) override {
    Closed.emplace_back(processId, handleValue);
    return true;
  }
  std::vector<Holder> Closed;
};

TEST_F(HandleLibraryTest, ANameLongerThanTheFirstBufferIsAskedForOnceMore) {
  const struct {
    const char* Title;
    std::size_t NameLength;
    std::uint32_t FailWith;
    bool AlwaysTooSmall;
    std::uint32_t AskFor;
    bool Found;
    std::vector<std::uint32_t> Sizes;
  } cases[] = {
      {"fits", 7, 0, false, 0, true, {128}},
      {"fits exactly with its zero", 127, 0, false, 0, true, {128}},
      {"one too long", 128, 0, false, 0, true, {128, 129}},
      {"long", 400, 0, false, 0, true, {128, 401}},
      {"another error is not retried", 7, os::ERROR_ACCESS_DENIED, false, 0, false, {128}},
      {"still too small: no third try", 300, 0, true, 0, false, {128, 302}},
      {"an absurd size is not allocated", 300, 0, false, 0xFFFFFFFF, false, {128}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Title);
    FakeLibrary fake;
    for (std::size_t i = 0; i < c.NameLength; ++i)
      fake.Name += static_cast<char16_t>(u'a' + i % 26);
    fake.FailWith = c.FailWith;
    fake.AlwaysTooSmall = c.AlwaysTooSmall;
    fake.AskFor = c.AskFor;
    os::SetHandleLibraryForTests(&fake);
    ResetHandleLibraryCacheForTests();

    os::SetLastError(4242);
    EXPECT_EQ(GetProcessName(77), c.Found ? fake.Name : u"");
    EXPECT_EQ(os::GetLastError(), 4242u);
    EXPECT_THAT(fake.SizesSeen, ElementsAreArray(c.Sizes));
    EXPECT_TRUE(fake.RetryBufferZeroed);
  }
}

TEST_F(HandleLibraryTest, TheWrappersHandTheLibraryItsAnswers) {
  FakeLibrary fake;
  os::SetHandleLibraryForTests(&fake);
  std::vector<THandleHolder> holders;
  ASSERT_TRUE(QueryFileHandles(u"C:\\x.txt", holders));
  EXPECT_THAT(Pairs(holders), ElementsAre(Holder{77, 0x1c}));
  EXPECT_TRUE(CloseRemoteHandle(77, 0x1c));
  EXPECT_THAT(fake.Closed, ElementsAre(Holder{77, 0x1c}));
}

}  // namespace
}  // namespace qm::removal
