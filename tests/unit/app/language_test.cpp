// Language texts: the message table, the sections read key by key, the
// placeholders and line breaks, patterns filled safely, the message box's
// answers, and language files that are broken or hostile.
#include "app/language.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/message_box.h"
#include "app/message_format.h"
#include "app/program_folder.h"
#include "build_settings.h"
#include "unit/platform/machine_root_fixture.h"

namespace qm::app {
namespace {

namespace fs = std::filesystem;

// A language file of its own beside the test program (language files are
// named relative to the program file's folder).
class LanguageTest : public test::MachineRootFixture {
 protected:
  void SetUp() override {
    MachineRootFixture::SetUp();
    AddDrive('z', "/");
    name_ = "language-test-" + std::to_string(::getpid()) + ".ini";
    hostFile_ = fs::read_symlink("/proc/self/exe").parent_path() / name_;
    SetLanguageFile(name_);
    ClearMessageTexts();
  }
  void TearDown() override {
    fs::remove(hostFile_);
    SetLanguageFile(kDefaultLanguageFile);
    ClearMessageTexts();
    MachineRootFixture::TearDown();
  }

  void WriteLanguage(const std::string& bytes) const {
    std::ofstream(hostFile_, std::ios::binary) << bytes;
  }
  // What the program does with the file's "Messages" section at start-up.
  void LoadMessages() const {
    for (const os::ProfileSection& section : ReadLanguageSections(LanguageFilePath(name_))) {
      if (section.Name == kMessagesSection) LoadMessageTexts(section.Entries);
    }
  }

  std::string name_;
  fs::path hostFile_;
};

TEST_F(LanguageTest, LanguageFilesAreNamedFromTheProgramFolder) {
  EXPECT_EQ(LanguageFilePath(name_), ProgramFolder() + name_);
  EXPECT_EQ(ProgramFolder().substr(0, 3), "Z:\\");
  EXPECT_EQ(ProgramFolder().back(), '\\');
}

TEST_F(LanguageTest, MessagesComeWithLineBreaksAndPlaceholdersExpanded) {
  WriteLanguage(
      "[Messages]\r\n"
      "AppName=%FULL_PRODUCT%\r\n"
      "Twice=first\r\n"
      "Lines=A|B||C\r\n"
      "Gone=here\r\n"
      "Names=%PRODUCT% / %FULL_PRODUCT% / %COMPANY% / %COPYRIGHT% / %product%\r\n"
      "twice=second\r\n"
      "Gone=\r\n"
      "[Other]\r\nAppName=not a message\r\n");
  LoadMessages();
  const std::string company = build::kCompanyName;
  const std::string copyright = build::kCopyrightLine;
  const struct {
    std::string_view Key;
    std::string Expected;
  } cases[] = {
      {"AppName", "Quellmark 2005"},
      {"APPNAME", "Quellmark 2005"},  // keys without regard to case
      {"Twice", "second"},            // a later line replaces an earlier one
      {"Lines", "A\r\nB\r\n\r\nC"},
      {"Gone", ""},  // an empty line removes the key
      {"Names", "Quellmark / Quellmark 2005 / " + company + " / " + copyright + " / %product%"},
      {"Missing", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(GetMessageText(c.Key), c.Expected) << c.Key;
}

TEST_F(LanguageTest, SectionsReadKeyByKeyKeepTheBarAndComeFromTheCurrentFile) {
  WriteLanguage("[TrayNotifyForm]\r\nMessage1=A|B %PRODUCT%\r\n");
  EXPECT_EQ(ReadLanguageString("TrayNotifyForm", "Message1", "x"), "A|B Quellmark");
  EXPECT_EQ(ReadLanguageString("trayNotifyForm", "Message2", "%PRODUCT% default"),
            "Quellmark default");
  // Read anew on every call.
  WriteLanguage("[TrayNotifyForm]\r\nMessage1=changed\r\n");
  EXPECT_EQ(ReadLanguageString("TrayNotifyForm", "Message1", "x"), "changed");
  SetLanguageFile("missing-language.ini");
  EXPECT_EQ(ReadLanguageString("TrayNotifyForm", "Message1", "x"), "x");
}

TEST_F(LanguageTest, AMissingOrEmptyFileGivesNoTexts) {
  EXPECT_TRUE(ReadLanguageSections(LanguageFilePath(name_)).empty());
  WriteLanguage("");
  EXPECT_TRUE(ReadLanguageSections(LanguageFilePath(name_)).empty());
  LoadMessages();
  EXPECT_EQ(GetMessageText("AppName"), "");
}

// Hostile files: 10 MB of sections, keys and values of 100,000 characters,
// bytes that are no text. Reading stays bounded and nothing breaks.
TEST_F(LanguageTest, LargeLongAndInvalidFilesAreReadWithinBounds) {
  std::string big = "[Messages]\r\nAppName=Q\r\n" + std::string(100000, 'k') + "=long key\r\n" +
                    "Long=" + std::string(100000, 'v') + "\r\n" + "Bytes=\x81\x8d\xff\x01|x\r\n";
  for (int i = 0; big.size() < 10 * 1024 * 1024; ++i) {
    big += "[Section" + std::to_string(i) + "]\r\nc.Caption=" + std::string(200, 'x') + "\r\n";
  }
  WriteLanguage(big);
  const auto sections = ReadLanguageSections(LanguageFilePath(name_));
  ASSERT_GT(sections.size(), 40000u);
  EXPECT_EQ(sections.front().Name, "Messages");
  LoadMessages();
  EXPECT_EQ(GetMessageText("AppName"), "Q");
  EXPECT_EQ(GetMessageText("Long").size(), os::kMaxProfileStringLength);
  EXPECT_EQ(GetMessageText(std::string(100000, 'k')), "long key");
  EXPECT_EQ(GetMessageText("Bytes"), "\x81\x8d\xff\x01\r\nx");
}

TEST(MessageFormatTest, LanguagePatternsAreUsedOnlyWhenTheyFitTheArguments) {
  const struct {
    std::string_view Pattern;
    std::string Expected;
  } cases[] = {
      {"%d item(s) found in %s", "7 item(s) found in C:\\"},
      {"in %s: %d", "built 7 C:\\"},  // kinds swapped
      {"%d items", "built 7 C:\\"},   // too few
      {"%d %s %s", "built 7 C:\\"},   // too many
      {"%n%d %s", "built 7 C:\\"},    // no writing conversions
      {"%p %s", "built 7 C:\\"},
      {"%*d %s", "built 7 C:\\"},            // no width from the arguments
      {"%99999d %s", "built 7 C:\\"},        // widths are bounded
      {"%.5000s%d", "built 7 C:\\"},         // so are precisions
      {"%d%% of %s", "7% of C:\\"},          // a percent sign
      {"%05x %-4s|", "00007 C:\\ |"},        // flags, width, upper-case hex
      {"%d %s %", "built 7 C:\\"},           // a lone percent at the end
      {"", "built 7 C:\\"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatLanguageText(c.Pattern, "built %d %s", 7, std::string("C:\\")), c.Expected)
        << c.Pattern;
  }
  EXPECT_EQ(FormatLanguageText("%u %x", "", -1, 255), "4294967295 FF");
  EXPECT_EQ(FormatLanguageText("no arguments", "built"), "no arguments");
  EXPECT_EQ(FormatLanguageText("%s", "built"), "built");
}

TEST(MessageBoxSeamTest, WithoutAWindowNobodyAnswersUnlessAScriptDoes) {
  EXPECT_EQ(ShowMessageBox("text", "caption", kMbYesNo), kIdNone);
  {
    TScriptedMessageBoxes script({kIdYes});
    EXPECT_EQ(ShowMessageBox("Sure?", "Warning", kMbYesNo | kMbIconWarning), kIdYes);
    EXPECT_EQ(ShowMessageBox("Again?", "", kMbOk), kIdNone);  // no answers left
    ASSERT_EQ(script.Shown().size(), 2u);
    EXPECT_EQ(script.Shown()[0].Text, "Sure?");
    EXPECT_EQ(script.Shown()[0].Caption, "Warning");
    EXPECT_EQ(script.Shown()[0].Flags, 52u);
  }
  std::vector<TMessageBoxRequest> presented;
  SetMessageBoxPresenter([&](const TMessageBoxRequest& request) {
    presented.push_back(request);
    return kIdOk;
  });
  EXPECT_EQ(ShowMessageBox("shown", "c", kMbOk), kIdOk);
  SetMessageBoxPresenter(nullptr);
  ASSERT_EQ(presented.size(), 1u);
  EXPECT_EQ(presented[0].Text, "shown");
}

}  // namespace
}  // namespace qm::app
