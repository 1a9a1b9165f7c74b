#pragma once
// The till check's report: its lines, the verdict, and the two ways it is printed (for a person,
// and as JSON for a support desk).
#include <string>
#include <vector>

#include "tools/tfhost/TfCheckProbe.h"

struct QvTfCheckReport {
  std::vector<QvTfCheckLine> Lines;
  void Add(QvTfCheckLine aLine) { Lines.push_back(std::move(aLine)); }
  void Add(const char* aArea, const char* aName, bool aOk, const std::string& aFound, const std::string& aAdvice = "",
           long aMillis = -1);
  // The lines tried and found wrong.
  std::vector<const QvTfCheckLine*> Problems() const;
  // "READY: ..." or "NOT READY: n problems (area name, ...)".
  std::string Verdict() const;
};

void QvTfPrintCheckText(const QvTfCheckReport& aReport, const std::string& aHeader);
void QvTfPrintCheckJson(const QvTfCheckReport& aReport, const std::string& aLibrary, const std::string& aUrl);
