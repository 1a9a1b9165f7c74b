/*
 * Each received text goes to the record file and is flushed line by line; RECV, SEND and NOTE
 * lines reach stdout only when verbose. Sent texts and notes are never recorded.
 */
#include "tools/simulator/SimLog.h"

#include <iostream>
#include <stdexcept>

SimLog::SimLog(const std::string& aRecordFile, bool aVerbose) : fVerbose(aVerbose) {
  if (aRecordFile.empty()) return;
  // Append mode, so a run adds to an existing record instead of replacing it.
  fRecord.open(aRecordFile, std::ios::binary | std::ios::app);
  if (!fRecord) throw std::runtime_error("cannot open record file '" + aRecordFile + "'");
}

void SimLog::Received(int aConnection, const std::string& aText) {
  if (fRecord.is_open()) fRecord << aText << '\n' << std::flush;
  if (fVerbose) std::cout << "RECV " << aConnection << ' ' << aText << std::endl;
}

void SimLog::Sent(int aConnection, const std::string& aText) {
  if (fVerbose) std::cout << "SEND " << aConnection << ' ' << aText << std::endl;
}

void SimLog::Note(int aConnection, const std::string& aText) {
  if (fVerbose) std::cout << "NOTE " << aConnection << ' ' << aText << std::endl;
}
