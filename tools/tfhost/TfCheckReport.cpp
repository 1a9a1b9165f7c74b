// The till check's report, printed for a person or as JSON.
#include "tools/tfhost/TfCheckReport.h"

#include <iostream>

#include <nlohmann/json.hpp>

// Advice is dropped for Ok lines, so a passing check never carries any; Tried stays true.
void QvTfCheckReport::Add(const char* aArea, const char* aName, bool aOk, const std::string& aFound,
                          const std::string& aAdvice, long aMillis) {
  QvTfCheckLine line{aArea, aName};
  line.Ok = aOk;
  line.Found = aFound;
  line.Advice = aOk ? std::string() : aAdvice;
  line.Millis = aMillis;
  Lines.push_back(line);
}

// Lines not tried are left out whatever their Ok says, since one platform's NotTried marks them
// not Ok; the pointers point into Lines and stay valid only while Lines is not changed.
std::vector<const QvTfCheckLine*> QvTfCheckReport::Problems() const {
  std::vector<const QvTfCheckLine*> problems;
  for (const QvTfCheckLine& line : Lines)
    if (line.Tried && !line.Ok) problems.push_back(&line);
  return problems;
}

std::string QvTfCheckReport::Verdict() const {
  const auto problems = Problems();
  if (problems.empty()) return "READY: every check passed";
  // E.g. two problems give "NOT READY: 2 problems (service TLS, form browser runtime)".
  std::string text = "NOT READY: " + std::to_string(problems.size()) + (problems.size() == 1 ? " problem" : " problems") + " (";
  for (size_t i = 0; i < problems.size(); ++i) text += (i ? ", " : "") + problems[i]->Area + " " + problems[i]->Name;
  return text + ")";
}

void QvTfPrintCheckText(const QvTfCheckReport& aReport, const std::string& aHeader) {
  std::cout << aHeader << "\n";
  for (const QvTfCheckLine& line : aReport.Lines) {
    // Every status is four characters so the names line up; a line not tried shows "--" whatever
    // its Ok says.
    const char* status = !line.Tried ? "--  " : line.Ok ? "OK  " : "FAIL";
    std::string area = "[" + line.Area + "]";
    // resize pads with spaces or cuts to exactly 10 characters; names are only padded, never cut,
    // so a long name pushes the found text to the right.
    area.resize(10, ' ');
    std::string name = line.Name;
    if (name.size() < 20) name.resize(20, ' ');
    std::cout << area << " " << status << " " << name << " " << line.Found;
    if (line.Millis >= 0) std::cout << " (" << line.Millis << " ms)";
    std::cout << "\n";
    // Advice goes on its own line, indented 16 columns, and only for lines that were tried and
    // failed.
    if (line.Tried && !line.Ok && !line.Advice.empty()) std::cout << std::string(16, ' ') << "-> " << line.Advice << "\n";
  }
  std::cout << "verdict: " << aReport.Verdict() << std::endl;
}

void QvTfPrintCheckJson(const QvTfCheckReport& aReport, const std::string& aLibrary, const std::string& aUrl) {
  nlohmann::json checks = nlohmann::json::array();
  for (const QvTfCheckLine& line : aReport.Lines) {
    nlohmann::json item = {{"area", line.Area},
                           {"check", line.Name},
                           {"status", !line.Tried ? "not tried" : line.Ok ? "OK" : "FAIL"},
                           {"found", line.Found}};
    // Advice appears only for lines that are not Ok.
    if (!line.Advice.empty() && !line.Ok) item["advice"] = line.Advice;
    if (line.Millis >= 0) item["ms"] = line.Millis;
    checks.push_back(item);
  }
  const nlohmann::json out = {{"library", aLibrary},
                              {"service", aUrl},
                              {"ready", aReport.Problems().empty()},
                              {"verdict", aReport.Verdict()},
                              {"checks", checks}};
  // Indented by 2; invalid UTF-8 in any text (e.g. a certificate name) is replaced with U+FFFD
  // instead of making dump throw.
  std::cout << out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
}

