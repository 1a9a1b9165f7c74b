// The cache's file services: private folders, replacement in one step, owners.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/QvPrivateFiles.h"

namespace fs = std::filesystem;

namespace {

// Each test works in a new folder from mkdtemp, which TearDown removes with everything in it.
class PrivateFiles : public testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qv-private-XXXXXX").string();
    // mkdtemp fills in the X's in place, so pattern then holds the created folder's path.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    fRoot = pattern;
  }
  void TearDown() override { fs::remove_all(fRoot); }
  // The file is read in binary so that "\r\n" and embedded NUL bytes come back unchanged.
  static std::string Read(const fs::path& aPath) {
    std::ifstream in(aPath, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path fRoot;
};

TEST_F(PrivateFiles, CreatedFoldersArePrivate) {
  const fs::path folder = fRoot / "a" / "b";
  // A trailing slash is accepted, and every level created gets mode 0700.
  ASSERT_TRUE(QvForcePrivateDirectories(folder.string() + "/"));
  for (const fs::path& p : {fRoot / "a", folder}) {
    struct stat st{};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  // A folder that already exists is a success, while a plain file at the path is a failure.
  EXPECT_TRUE(QvForcePrivateDirectories(folder.string()));  // exists already
  std::ofstream(fRoot / "file") << "x";
  EXPECT_FALSE(QvForcePrivateDirectories((fRoot / "file").string()));
}

TEST_F(PrivateFiles, ReplaceWritesWholeFilesAndLeavesNoTemporaries) {
  const fs::path file = fRoot / "config.json";
  std::string error;
  ASSERT_TRUE(QvReplaceFileAtomically(file.string(), "first\r\n", error)) << error;
  // The length is given explicitly because the literal holds a NUL. The second write replaces the
  // first file whole.
  ASSERT_TRUE(QvReplaceFileAtomically(file.string(), std::string("second\0x", 8), error)) << error;
  EXPECT_EQ(Read(file), std::string("second\0x", 8));
  // A single entry in the folder means no temporary file was left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(fRoot), fs::directory_iterator()), 1);
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The replaced file is readable and writable only by its owner.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A folder that does not exist: nothing written, a reason given.
  EXPECT_FALSE(QvReplaceFileAtomically((fRoot / "missing" / "config.json").string(), "x", error));
  // The error text names the path part that is missing.
  EXPECT_NE(error.find("missing"), std::string::npos) << error;
  // A target that is a folder: the rename fails and the temporary file is removed.
  fs::create_directory(fRoot / "dir");
  EXPECT_FALSE(QvReplaceFileAtomically((fRoot / "dir").string(), "x", error));
  // Only the "file" and "dir" entries remain, which shows the temporary was removed after the
  // failed rename.
  EXPECT_EQ(std::distance(fs::directory_iterator(fRoot), fs::directory_iterator()), 2);
}

TEST_F(PrivateFiles, OwnerOfAPath) {
  EXPECT_EQ(QvGetPathOwner((fRoot / "none").string()), QvPathOwner::Missing);
  EXPECT_EQ(QvGetPathOwner(fRoot.string()), QvPathOwner::CurrentUser);
  // Changing a file's owner to another user needs root, so the rest of the test is skipped
  // otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "handing a file to another user needs root";
  std::ofstream(fRoot / "theirs") << "x";
  ASSERT_EQ(::chown((fRoot / "theirs").c_str(), 65534, 65534), 0);
  EXPECT_EQ(QvGetPathOwner((fRoot / "theirs").string()), QvPathOwner::OtherUser);
}

}  // namespace
