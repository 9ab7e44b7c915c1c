// The tests' window pictures land in the build tree's screenshots/ folder
// whatever folder the test program runs in: a program run by hand from the
// source tree (or anywhere else) leaves no picture there.
#include "guikit/test_services.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace guikit {
namespace {

TEST(SaveScreenshot, PicturesGoToTheBuildTreeWhateverTheFolderTheProgramRunsIn) {
  const char* bin = std::getenv("TAVRIN_BIN");  // <build>/bin, set by CTest
  if (bin == nullptr || bin[0] == '\0') GTEST_SKIP() << "TAVRIN_BIN names no build tree";
  const std::filesystem::path pictures = std::filesystem::path(bin).parent_path() / "screenshots";

  // A run by hand: another working folder, and no variable of the test
  // harness naming a picture folder.
  QTemporaryDir elsewhere;
  ASSERT_TRUE(elsewhere.isValid());
  char before[4096];
  ASSERT_NE(::getcwd(before, sizeof before), nullptr);
  ASSERT_EQ(::chdir(elsewhere.path().toLocal8Bit().constData()), 0);
  const char* harness = std::getenv("TAVRIN_SCREENSHOTS");
  const std::string harnessValue = harness ? harness : "";
  ::unsetenv("TAVRIN_SCREENSHOTS");

  QLabel label(QStringLiteral("picture"));
  label.resize(120, 40);
  QImage image(16, 16, QImage::Format_RGB32);
  image.fill(Qt::red);
  struct Case {
    const char* name;
    bool saved;
  } cases[] = {{"guikit_screenshot_of_a_widget", false}, {"guikit_screenshot_of_an_image", false}};
  for (Case& c : cases) std::filesystem::remove(pictures / (std::string(c.name) + ".png"));
  cases[0].saved = SaveScreenshot(&label, cases[0].name);
  cases[1].saved = SaveScreenshot(image, cases[1].name);

  const QStringList left = QDir(elsewhere.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
  ASSERT_EQ(::chdir(before), 0);
  if (harness) ::setenv("TAVRIN_SCREENSHOTS", harnessValue.c_str(), 1);

  EXPECT_TRUE(left.isEmpty()) << left.join(QStringLiteral(", ")).toStdString();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.saved);
    EXPECT_TRUE(std::filesystem::is_regular_file(pictures / (std::string(c.name) + ".png")));
  }
}

}  // namespace
}  // namespace guikit
