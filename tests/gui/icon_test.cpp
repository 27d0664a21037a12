// The window icon: "qzicon.ico", else "_internal/qzicon.ico", else the icon
// theme's "tavrin", else the picture built into the program; silently.

#include <QIcon>
#include <QImage>
#include <QImageWriter>

#include <filesystem>
#include <ostream>

#include <gtest/gtest.h>

#include "app/status_log.h"
#include "gui_support.h"
#include "support/temp_dir.h"

using namespace gui_testing;
using testing_support::ScopedWorkingDirectory;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Places a real, broken or absent icon at each place the window looks, opens the window and
// identifies the source it used by the sizes its icon offers. Each source has sizes of its own, so
// no pixels need comparing. A private icon theme and a private working directory are set up before
// the window is built and put back after it is gone. The table at the end pairs each arrangement
// of files with the sizes expected from it.
enum class File { Missing, Icon, NotAnIcon, Directory };

void make(const std::filesystem::path& path, File kind, int size) {
  // A missing file leaves its parent directory uncreated too, so the `_internal` directory is
  // absent in those cases.
  if (kind != File::Missing) std::filesystem::create_directories(path.parent_path());
  switch (kind) {
    case File::Missing:
      break;
    case File::Icon: {
      QImage image(size, size, QImage::Format_ARGB32);
      image.fill(Qt::darkCyan);
      // The format is named explicitly, so writing depends on Qt's ICO image plugin being
      // available.
      QImageWriter writer(QString::fromStdString(path.string()), "ico");
      ASSERT_TRUE(writer.write(image)) << writer.errorString().toStdString();
      break;
    }
    case File::NotAnIcon:
      write_file(path, "this is not an icon");
      break;
    case File::Directory:
      // The path exists under the icon's name but cannot be read as an image, so a mere check for
      // existence would choose wrongly.
      std::filesystem::create_directory(path);
      break;
  }
}

// An icon theme of its own for each test, so what the machine has installed
// cannot decide the outcome: "hicolor" with a 20 x 20 "tavrin" icon, or
// with no icon at all.
class ScopedIconTheme {
 public:
  // The current search paths and theme name are saved in the initialiser list, before the body
  // replaces them.
  ScopedIconTheme(const std::filesystem::path& root, bool with_tavrin)
      : paths_(QIcon::themeSearchPaths()), name_(QIcon::themeName()) {
    const std::filesystem::path theme = root / "hicolor";
    std::filesystem::create_directories(theme / "20x20" / "apps");
    // The index declares one fixed-size directory, so the theme is valid even when no icon is put
    // into it.
    write_file(theme / "index.theme",
               "[Icon Theme]\nName=hicolor\nDirectories=20x20/apps\n\n[20x20/apps]\nSize=20\nType=Fixed\n");
    if (with_tavrin) {
      QImage image(20, 20, QImage::Format_ARGB32);
      image.fill(Qt::darkMagenta);
      // EXPECT rather than ASSERT, because GoogleTest's fatal assertions cannot be used in a
      // constructor.
      EXPECT_TRUE(image.save(QString::fromStdString((theme / "20x20" / "apps" / "tavrin.png").string()), "PNG"));
    }
    // Replaces the search paths instead of extending them, which shuts out installed themes.
    QIcon::setThemeSearchPaths({QString::fromStdString(root.string())});
    QIcon::setThemeName(QStringLiteral("hicolor"));
  }
  // These settings are static and shared by the whole process, so without the restore they would
  // leak into later tests.
  ~ScopedIconTheme() {
    QIcon::setThemeSearchPaths(paths_);
    QIcon::setThemeName(name_);
  }

 private:
  QStringList paths_;
  QString name_;
};

// The sizes app/qzicon.ico holds.
const QList<int> kBuiltIn{16, 24, 32, 48, 64, 128};

struct IconCase {
  const char* name;
  File top;
  File internal;
  bool theme_has_icon;
  QList<int> expected_sizes;
};

void PrintTo(const IconCase& c, std::ostream* out) {
  *out << c.name;
}

class WindowIcon : public ::testing::TestWithParam<IconCase> {};

TEST_P(WindowIcon, TakesTheFirstThatLoads) {
  TempDir dir;
  std::filesystem::create_directory(dir / "work");
  // Different sizes tell the sources apart.
  make(dir / "work" / "qzicon.ico", GetParam().top, 24);
  // With the top icon at 24 pixels, this one at 40 and the theme's at 20, a result of {40} can
  // only mean that the top file was passed over.
  make(dir / "work" / "_internal" / "qzicon.ico", GetParam().internal, 40);
  ScopedIconTheme theme(dir / "icons", GetParam().theme_has_icon);
  ScopedWorkingDirectory cwd(dir / "work");
  // Built last and destroyed first, so the window lives entirely within the private theme and
  // working directory.
  Window w;
  EXPECT_FALSE(w->windowIcon().isNull());
  QList<int> sizes;
  // Width alone is enough because the icons are square. The comparison below also depends on the
  // order in which Qt reports the sizes.
  for (const QSize& size : w->windowIcon().availableSizes()) sizes << size.width();
  EXPECT_EQ(sizes, GetParam().expected_sizes);
  EXPECT_EQ(w->status_box->toPlainText(), "") << "no message either way";
  EXPECT_TRUE(w.dialogs->boxes.empty());
}

// The first case offers every source at once, so {24} proves precedence. Later cases take sources
// away or break them one after another until only the built-in picture is left.
INSTANTIATE_TEST_SUITE_P(
    Files, WindowIcon,
    ::testing::Values(IconCase{"TopLevelIcon", File::Icon, File::Icon, true, {24}},
                      IconCase{"OnlyInternal", File::Missing, File::Icon, true, {40}},
                      IconCase{"BrokenTopFallsBack", File::NotAnIcon, File::Icon, false, {40}},
                      IconCase{"DirectoryTopFallsBack", File::Directory, File::Icon, false, {40}},
                      IconCase{"NeitherPresentThemeIcon", File::Missing, File::Missing, true, {20}},
                      IconCase{"BothBrokenThemeIcon", File::NotAnIcon, File::Directory, true, {20}},
                      IconCase{"EmptyDirectoryBuiltIn", File::Missing, File::Missing, false, kBuiltIn},
                      IconCase{"BothBrokenBuiltIn", File::NotAnIcon, File::NotAnIcon, false, kBuiltIn}),
    [](const auto& info) { return info.param.name; });

}  // namespace
