#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "io/uQVIOHandler.h"
#include "tests/io/LogFile.h"

namespace {

kConnection LibraryConnection(const std::string& aName) {
  kConnection c;
  c.SetConnectionType(qvConnectionType::DLL);
  c.SetLibraryName(aName);
  return c;
}

std::string ErrorOf(const std::function<void()>& aAction) {
  try {
    aAction();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// The build puts the test library beside the test executable, where a bare ".dll" name is looked up.
constexpr const char* kTestLibrary = "qvplatform_testlib.dll";

TEST(LibraryChannel, LoadsFindsFunctionsAndUnloadsWithItsLogLines) {
  TempFolder tmp;
  std::string logName;
  {
    kIOHandler_Dll h(LibraryConnection(kTestLibrary), "DRV_1", tmp.Path());
    logName = h.GetLogFileName();
    ASSERT_NE(h.LibraryHandle(), nullptr);
    auto fn = reinterpret_cast<int (*)()>(h.GetAddress("QvTestLibValue"));
    EXPECT_EQ(fn(), 42);
    EXPECT_EQ(ErrorOf([&] { h.GetAddress("NoSuchFunction"); }), "Unable to get address for procedure NoSuchFunction");
    EXPECT_TRUE(h.Connect());
  }
  const auto texts = EntryTexts(ReadLogEntries(logName));
  ASSERT_EQ(texts.size(), 11u);
  EXPECT_EQ(texts[1], "kIOHandler_Dll.Create:Loading DLL qvplatform_testlib.dll");
  EXPECT_EQ(texts[2], "kIOHandler_Dll.Create:DLL Loaded successfully");
  EXPECT_EQ(texts[4], "kIOHandler_Dll");
  EXPECT_EQ(texts[8], "kIOHandler_Dll.Destroy:Unloading DLL");
  EXPECT_EQ(texts[9], "kIOHandler_Dll.Destroy:DLL Unloaded Successfully");
  EXPECT_EQ(texts[10], "*************************** STOP ****************************");
}

TEST(LibraryChannel, ALibraryThatCannotBeLoadedPreventsTheHandler) {
  TempFolder tmp;
  const std::string notALibrary = tmp / "plain.so";
  std::ofstream(notALibrary) << "not a library";
  const struct {
    std::string name;
    std::string start;
    std::string end;
  } cases[] = {{"qv_no_such_library.dll", "Unable to Load Library qv_no_such_library.dll. qv_no_such_library.so: ", " [2]"},
               {notALibrary, "Unable to Load Library " + notALibrary + ". " + notALibrary + ": ", "]"},
               {"", "Unable to Load Library . ", "]"}};
  for (const auto& c : cases) {
    TempFolder logDir;
    const std::string error = ErrorOf([&] { kIOHandler_Dll h(LibraryConnection(c.name), "DRV_1", logDir.Path()); });
    EXPECT_EQ(error.rfind(c.start, 0), 0u) << error;
    EXPECT_TRUE(error.ends_with(c.end)) << error;
  }
}

TEST(LibraryChannel, FailedLoadLogsLoadingThenStop) {
  TempFolder tmp;
  EXPECT_THROW(kIOHandler_Dll(LibraryConnection("qv_no_such_library.dll"), "DRV_1", tmp.Path()), EQvError);
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(tmp.Path())) files.push_back(e.path().string());
  ASSERT_EQ(files.size(), 1u);
  const auto texts = EntryTexts(ReadLogEntries(files[0]));
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[1], "kIOHandler_Dll.Create:Loading DLL qv_no_such_library.dll");
  EXPECT_EQ(texts[2], "*************************** STOP ****************************");
}

TEST(LibraryAndComChannels, ChannelOperationsDoNoIO) {
  kIOHandler_Dll dll(LibraryConnection(kTestLibrary), "", "");
  kIOHandler_Com com(kConnection(), "", "");
  EXPECT_TRUE(dll.Write("x"));
  EXPECT_FALSE(com.Write("x"));
  for (kIOHandler* h : std::initializer_list<kIOHandler*>{&dll, &com}) {
    SCOPED_TRACE(h->ClassName());
    EXPECT_TRUE(h->Connected());
    EXPECT_TRUE(h->Connect());
    EXPECT_TRUE(h->Disconnect());
    h->ClearBuffers();
    h->SetParameter("a", "b");
    EXPECT_EQ(h->ReadUpTo({13}), "");
    EXPECT_EQ(h->ReadChars(3), "");
    EXPECT_EQ(h->DecodeError(1), "");
    EXPECT_EQ(ErrorOf([&] { h->ReadAll(); }), "ReadAll Unsupported");
    EXPECT_EQ(ErrorOf([&] { h->InputBufferContainsData(); }), "InputBufferContainsData Unsupported");
  }
}

}  // namespace
