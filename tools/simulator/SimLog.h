#pragma once
// What the simulator tells: every received text to the record file (exactly as received, one per
// line) and, with --verbose, received and sent texts and connection notes on stdout.
#include <fstream>
#include <string>

class SimLog {
public:
  // Throws std::runtime_error when the record file cannot be opened.
  SimLog(const std::string& aRecordFile, bool aVerbose);
  void Received(int aConnection, const std::string& aText);
  void Sent(int aConnection, const std::string& aText);
  void Note(int aConnection, const std::string& aText);

private:
  std::ofstream fRecord;
  bool fVerbose;
};
