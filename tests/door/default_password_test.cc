// The settings unit built with a default password other than the shipped one: the build
// setting, not the source, decides which password applies without a settings file.
#include <gtest/gtest.h>

#include <string>

#include "door/settings.h"
#include "tests/rtl/program_runner.h"

namespace {

TEST(DefaultPasswordTest, TheBuildSettingIsThePasswordWithoutASettingsFile) {
  TempDosRoot root;
  std::string password;
  RunProgram(
      [&] {
        DoorSettings s;
        LoadDoorSettings(s);
        password.assign(s.password.chars, s.password.len);
        return 0;
      },
      root.Config());
  EXPECT_EQ(password, "Granite 42");
  EXPECT_NE(password, "Pebble");
}

}  // namespace
