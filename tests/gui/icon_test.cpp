// The window icon: "qzicon.ico", else "_internal/qzicon.ico", else the
// toolkit's default, silently.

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

enum class File { Missing, Icon, NotAnIcon, Directory };

void make(const std::filesystem::path& path, File kind, int size) {
  std::filesystem::create_directories(path.parent_path());
  switch (kind) {
    case File::Missing:
      break;
    case File::Icon: {
      QImage image(size, size, QImage::Format_ARGB32);
      image.fill(Qt::darkCyan);
      QImageWriter writer(QString::fromStdString(path.string()), "ico");
      ASSERT_TRUE(writer.write(image)) << writer.errorString().toStdString();
      break;
    }
    case File::NotAnIcon:
      write_file(path, "this is not an icon");
      break;
    case File::Directory:
      std::filesystem::create_directory(path);
      break;
  }
}

struct IconCase {
  const char* name;
  File top;
  File internal;
  int expected_size;  // 0: the default icon
};

void PrintTo(const IconCase& c, std::ostream* out) { *out << c.name; }

class WindowIcon : public ::testing::TestWithParam<IconCase> {};

TEST_P(WindowIcon, TakesTheFirstFileThatLoads) {
  TempDir dir;
  // Different sizes tell the two files apart.
  make(dir / "qzicon.ico", GetParam().top, 24);
  make(dir / "_internal" / "qzicon.ico", GetParam().internal, 40);
  ScopedWorkingDirectory cwd(dir.path());
  Window w;
  const QList<QSize> sizes = w->windowIcon().availableSizes();
  if (GetParam().expected_size == 0) {
    EXPECT_TRUE(sizes.isEmpty());
    EXPECT_FALSE(w->testAttribute(Qt::WA_SetWindowIcon));
  } else {
    EXPECT_EQ(sizes, QList<QSize>{QSize(GetParam().expected_size, GetParam().expected_size)});
  }
  EXPECT_EQ(w->status_box->toPlainText(), "") << "no message either way";
  EXPECT_TRUE(w.dialogs->boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, WindowIcon,
    ::testing::Values(IconCase{"TopLevelIcon", File::Icon, File::Icon, 24},
                      IconCase{"OnlyInternal", File::Missing, File::Icon, 40},
                      IconCase{"BrokenTopFallsBack", File::NotAnIcon, File::Icon, 40},
                      IconCase{"DirectoryTopFallsBack", File::Directory, File::Icon, 40},
                      IconCase{"NeitherPresent", File::Missing, File::Missing, 0},
                      IconCase{"BothBroken", File::NotAnIcon, File::NotAnIcon, 0}),
    [](const auto& info) { return info.param.name; });

}  // namespace
