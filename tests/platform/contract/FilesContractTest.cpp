// The file services on every system: what each call answers for files, folders and names that
// are not there. None of them throws.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/QvFiles.h"
#include "tests/platform/contract/ContractFolder.h"

namespace {

TEST(FilesContract, FoldersAreMadeWithTheirParentsAndNeverTakenForFiles) {
  ContractFolder tmp;
  const std::string dir = tmp / "x" + kQvPathDelim + "y" + kQvPathDelim + "z";
  EXPECT_FALSE(QvDirectoryExists(dir));
  EXPECT_TRUE(QvForceDirectories(dir));
  EXPECT_TRUE(QvDirectoryExists(dir));
  EXPECT_TRUE(QvForceDirectories(dir));  // already there
  EXPECT_FALSE(QvFileExists(dir));
  EXPECT_EQ(QvFileSize(dir), -1);
  EXPECT_FALSE(QvReadFile(dir).has_value());
  EXPECT_FALSE(QvDeleteFile(dir));  // never removes a folder
  EXPECT_TRUE(QvDirectoryExists(dir));

  WriteContractFile(tmp / "blocker", "file");
  EXPECT_FALSE(QvForceDirectories(tmp / "blocker" + kQvPathDelim + "sub"));
  EXPECT_FALSE(QvDirectoryExists(tmp / "blocker"));
  EXPECT_FALSE(QvForceDirectories(""));
}

TEST(FilesContract, FilesAreReadRenamedAndDeleted) {
  ContractFolder tmp;
  const std::string file = tmp / "a.txt";
  EXPECT_FALSE(QvFileExists(file));
  EXPECT_EQ(QvFileSize(file), -1);
  EXPECT_FALSE(QvReadFile(file).has_value());
  WriteContractFile(file, std::string("12\0" "45", 5));
  EXPECT_TRUE(QvFileExists(file));
  EXPECT_EQ(QvFileSize(file), 5);
  EXPECT_EQ(QvReadFile(file).value_or("<none>"), std::string("12\0" "45", 5));

  // A rename replaces a file already under the new name.
  const std::string renamed = tmp / "b.txt";
  WriteContractFile(renamed, "old");
  EXPECT_TRUE(QvRenameFile(file, renamed));
  EXPECT_FALSE(QvFileExists(file));
  EXPECT_EQ(QvReadFile(renamed).value_or("<none>"), std::string("12\0" "45", 5));
  EXPECT_FALSE(QvRenameFile(file, tmp / "c.txt"));
  EXPECT_FALSE(QvFileExists(tmp / "c.txt"));

  EXPECT_TRUE(QvDeleteFile(renamed));
  EXPECT_FALSE(QvDeleteFile(renamed));
  EXPECT_FALSE(QvFileExists(renamed));
  EXPECT_FALSE(QvFileExists(""));
  EXPECT_EQ(QvFileSize(""), -1);
  EXPECT_FALSE(QvReadFile("").has_value());
}

TEST(FilesContract, ListingNamesTheFilesAndNotTheFolders) {
  ContractFolder tmp;
  WriteContractFile(tmp / "one.log", "1");
  WriteContractFile(tmp / "two.log", "2");
  ASSERT_TRUE(QvForceDirectories(tmp / "sub"));
  WriteContractFile(tmp / "sub" + kQvPathDelim + "deeper.log", "3");
  std::vector<std::string> names = QvListFileNames(tmp.Path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"one.log", "two.log"}));
  EXPECT_TRUE(QvListFileNames(tmp / "missing").empty());
  EXPECT_TRUE(QvListFileNames("").empty());
}

// The exact moment is set by each system's own suite; here, a file just written was written now.
TEST(FilesContract, WriteTimeIsNowForAFileJustWritten) {
  ContractFolder tmp;
  const std::string file = tmp / "now.txt";
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  WriteContractFile(file, "now");
  const std::optional<int64_t> written = QvFileLastWriteUnixMs(file);
  ASSERT_TRUE(written.has_value());
  // File systems keep coarser times than the clock: allow a few seconds either way.
  EXPECT_NEAR(static_cast<double>(*written), static_cast<double>(before), 5000.0);
  EXPECT_FALSE(QvFileLastWriteUnixMs(tmp / "missing.txt").has_value());
}

}  // namespace
