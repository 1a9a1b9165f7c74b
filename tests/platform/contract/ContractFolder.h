#pragma once
// A fresh folder under the platform's temporary folder (QvTempDir), removed with everything in it
// afterwards; paths joined with the platform's separator. The names are ASCII, so the standard
// library's narrow paths mean the same file on every system.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "platform/QvFiles.h"
#include "platform/QvPaths.h"

class ContractFolder {
public:
  ContractFolder() {
    static std::atomic<int> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    fPath = QvTempDir() + "qvcontract_" + std::to_string(stamp) + "_" + std::to_string(++counter);
    if (!QvForceDirectories(fPath)) throw std::runtime_error("cannot create " + fPath);
  }
  ~ContractFolder() {
    std::error_code ec;
    std::filesystem::remove_all(fPath, ec);
  }
  ContractFolder(const ContractFolder&) = delete;
  ContractFolder& operator=(const ContractFolder&) = delete;

  const std::string& Path() const { return fPath; }
  std::string operator/(const std::string& aName) const { return fPath + kQvPathDelim + aName; }

private:
  std::string fPath;
};

inline void WriteContractFile(const std::string& aPath, const std::string& aData) {
  std::ofstream(aPath, std::ios::binary) << aData;
}
