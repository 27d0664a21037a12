#include "sim/iodd_archive.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <memory>
#include <string>

namespace {

// Reads every member of an in-memory archive, in central-directory order.
std::vector<std::pair<std::string, std::string>> members_of(const std::string& bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = source == nullptr ? nullptr : zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  zip_error_fini(&error);
  if (archive == nullptr) {
    if (source != nullptr) zip_source_free(source);
    throw std::runtime_error("not a ZIP archive");
  }
  std::vector<std::pair<std::string, std::string>> members;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
    std::string content(stat.size, '\0');
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    const zip_int64_t read = zip_fread(file, content.data(), content.size());
    zip_fclose(file);
    EXPECT_EQ(read, static_cast<zip_int64_t>(stat.size));
    members.emplace_back(stat.name, content);
  }
  zip_close(archive);
  return members;
}

TEST(IoddArchive, HoldsOneIoddDocumentNamingTheProduct) {
  const std::string product = "DT-50 <Q&A>";
  const auto members = members_of(sim::make_iodd_zip(product));
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].first, "ORVEL-DT-50--Q-A--20230511-IODD1.1.xml");
  EXPECT_EQ(members[0].first, sim::iodd_member_name(product));
  EXPECT_EQ(members[0].second, sim::make_iodd_xml(product));
  EXPECT_NE(members[0].second.find("<IODevice "), std::string::npos);
  // The name is escaped wherever the document carries it.
  EXPECT_NE(members[0].second.find(R"(<Text id="TI_ProductName" value="DT-50 &lt;Q&amp;A&gt;"/>)"),
            std::string::npos);
  EXPECT_EQ(members[0].second.find("<Q&A>"), std::string::npos);
}

TEST(IoddArchive, IsTheSameForTheSameProductAndDiffersBetweenProducts) {
  EXPECT_EQ(sim::make_iodd_zip("OD 100"), sim::make_iodd_zip("OD 100"));
  EXPECT_NE(sim::make_iodd_zip("OD 100"), sim::make_iodd_zip("OD 101"));
}

}  // namespace
