#pragma once
// Integration tests drive the built QVTF_VEZOVO_10 library through its exports, as a host does,
// against tfsimulator. One library load per test process; each test gets its own temporary
// folder (so its own store-configuration cache) through TMPDIR.
//
// The library builds its TLS context once per process, so the environment sets SSL_CERT_FILE to
// the certificate every sharing simulator serves before the first connect.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/host/HostLibrary.h"
#include "tests/tools/SimulatorProcess.h"

class DriverSession : public testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  static HostLibrary& Library();

  // Request texts.
  static std::string OpenRequest(const std::string& aURL, const std::string& aLogId,
                                 const std::string& aParameters = DefaultParameters());
  static std::string EligibilityRequest(int aHandle, const std::string& aCode, const std::string& aAmount);
  static std::string CloseRequest(int aHandle);
  static std::string DefaultParameters();

  // OPEN; fails the test without a handle.
  int Open(const std::string& aURL, const std::string& aLogId = "it",
           const std::string& aParameters = DefaultParameters());
  ExportReply RunEligibility(int aHandle, const std::string& aCode, const std::string& aAmount);
  void Close(int aHandle);

  // The text of <aTag> in a fragment ("" without one).
  static std::string Field(const std::string& aFragment, const std::string& aTag);
  // The whole file, "" when it cannot be read.
  static std::string ReadFile(const std::string& aPath);
  static std::vector<std::string> ReadLines(const std::string& aPath);
  // Whether the log file comes to contain aNeedle within a few seconds (its own thread writes it).
  static bool LogContains(const std::string& aLogFile, const std::string& aNeedle);

  // This test's temporary folder (TMPDIR), with a trailing slash, and its cache file.
  const std::string& TempDir() const { return fTempDir; }
  std::string CacheFile() const { return fTempDir + "MLW-Vezovo/config.json"; }
  // A file for the simulator's --record, in this test's folder.
  std::string RecordFile() const { return fTempDir + "record.txt"; }
  // A file in this test's folder with this content.
  std::string WriteTempFile(const std::string& aName, const std::string& aText) const;
  // How many recorded messages contain aNeedle.
  size_t RecordedCount(const std::string& aNeedle) const;

private:
  std::string fTempDir;
  std::vector<int> fOpen;
};

// Store configuration texts shared by the tests; dates around today so the file stays valid.
std::string TestStoreConfig();

