/*
 * Checks how the machine root is found from the environment, kept once found, and overridden.
 * SetUp saves the four variables discovery reads, points HOME into a temporary folder and clears
 * the cached root, so each test starts from a known environment; TearDown puts the old values back
 * and clears the cache again. Each test sets variables, calls ResetMachineRoot where it wants a
 * fresh discovery, and compares MachineRoot with the folder it expects.
 */
#include "platform/host/machine_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace qm::os {
namespace {

namespace fs = std::filesystem;

// The variables saved in SetUp and restored by index in TearDown; a variable a test changes has to
// be listed here, or its value leaks into later tests.
constexpr const char* kVariables[] = {"QUELLMARK_ROOT", "WINEPREFIX", "HOME", "XDG_DATA_HOME"};

// An empty optional unsets the variable, while an empty string sets it to empty, which the
// discovery cases expect to be treated like unset.
void SetOrUnset(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

// Every test here changes the environment of discovery; the old values come
// back afterwards, and HOME always points into a temporary folder.
class MachineRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) {
      const char* value = std::getenv(name);
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
    setenv("HOME", (temp_ / "home").c_str(), 1);
    // Drops any root cached by an earlier test, so the first MachineRoot call in a test discovers
    // it again.
    ResetMachineRoot();
  }
  void TearDown() override {
    for (std::size_t i = 0; i < std::size(kVariables); ++i) SetOrUnset(kVariables[i], saved_[i]);
    ResetMachineRoot();
  }

  test::TempFolder temp_;
  std::vector<std::optional<std::string>> saved_;
};

TEST_F(MachineRootTest, DiscoveryTakesTheFirstSourceThatApplies) {
  struct Case {
    const char* what;
    std::optional<std::string> quellmarkRoot;  // below the temporary folder; "" = set empty
    std::optional<std::string> winePrefix;
    std::optional<std::string> xdgDataHome;
    bool homeHasWine;
    std::string expected;  // below the temporary folder
  };
  const Case cases[] = {
      {"own variable first", "own", "prefix", "xdg", true, "own"},
      {"then WINEPREFIX", std::nullopt, "prefix", "xdg", true, "prefix"},
      {"empty counts as unset", "", "prefix", std::nullopt, false, "prefix"},
      {"then ~/.wine", std::nullopt, std::nullopt, "xdg", true, "home/.wine"},
      {"then the data folder", std::nullopt, std::nullopt, "xdg", false, "xdg/quellmark/machine"},
      {"data folder defaults to ~/.local/share", std::nullopt, std::nullopt, std::nullopt, false,
       "home/.local/share/quellmark/machine"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Keeps an absent or empty value as it is, so the empty case really sets an empty variable;
    // any other value is placed below the temporary folder, e.g. "own" becomes temp_/own.
    const auto below = [&](const std::optional<std::string>& v) -> std::optional<std::string> {
      if (!v || v->empty()) return v;
      return (temp_ / *v).string();
    };
    SetOrUnset("QUELLMARK_ROOT", below(c.quellmarkRoot));
    SetOrUnset("WINEPREFIX", below(c.winePrefix));
    SetOrUnset("XDG_DATA_HOME", below(c.xdgDataHome));
    // Clears a ~/.wine left by the previous case, so only cases with homeHasWine see one.
    fs::remove_all(temp_ / "home");
    if (c.homeHasWine) fs::create_directories(temp_ / "home/.wine");
    ResetMachineRoot();

    EXPECT_EQ(MachineRoot(), temp_ / c.expected);
    // Skipped when ~/.wine exists, because the test made that folder itself and it can be the
    // expected answer.
    if (!c.homeHasWine) {
      EXPECT_FALSE(fs::exists(temp_ / c.expected)) << "finding the root must not create it";
    }
  }
}

TEST_F(MachineRootTest, RelativeValuesAreMadeAbsoluteOrIgnored) {
  setenv("QUELLMARK_ROOT", "some/root/", 1);
  // A relative value is taken against the current folder and loses its trailing slash; SetUp's
  // reset makes this the first discovery of the test.
  EXPECT_EQ(MachineRoot(), fs::current_path() / "some/root");

  // The XDG rules ignore a relative XDG_DATA_HOME.
  unsetenv("QUELLMARK_ROOT");
  unsetenv("WINEPREFIX");
  setenv("XDG_DATA_HOME", "relative", 1);
  ResetMachineRoot();
  // With the relative XDG_DATA_HOME ignored, the data folder falls back to HOME/.local/share.
  EXPECT_EQ(MachineRoot(), temp_ / "home/.local/share/quellmark/machine");
}

TEST_F(MachineRootTest, AnswerIsCachedUntilReset) {
  setenv("QUELLMARK_ROOT", (temp_ / "first").c_str(), 1);
  EXPECT_EQ(MachineRoot(), temp_ / "first");
  setenv("QUELLMARK_ROOT", (temp_ / "second").c_str(), 1);
  // The changed variable is not seen: the first answer stays cached.
  EXPECT_EQ(MachineRoot(), temp_ / "first");
  ResetMachineRoot();
  EXPECT_EQ(MachineRoot(), temp_ / "second");
}

TEST_F(MachineRootTest, OverrideWinsOverTheEnvironmentUntilReset) {
  setenv("QUELLMARK_ROOT", (temp_ / "env").c_str(), 1);
  EXPECT_EQ(MachineRoot(), temp_ / "env");
  SetMachineRoot(temp_ / "given/");
  // The override wins over the cached answer and loses its trailing slash; after the reset the
  // root comes from QUELLMARK_ROOT again.
  EXPECT_EQ(MachineRoot(), temp_ / "given");
  ResetMachineRoot();
  EXPECT_EQ(MachineRoot(), temp_ / "env");
}

}  // namespace
}  // namespace qm::os
