// Stand-in for the receipt printer manager library the driver prints text vouchers through. It
// keeps the call contract (one export, Process, taking and answering BSTR-layout strings) and
// renders each print job as a readable text file instead of printing it:
//   OPEN      creates a job file and answers its handle;
//   PRINTNFR  appends the command's NFReceipt lines to the job named by Handle;
//   CLOSE     ends that job.
// Job files land in the folder named by QV_PRINTER_OUTPUT_DIR, else the user's temporary folder,
// as QvReceiptPrinter_<process id>_<handle>.txt.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include <pugixml.hpp>

#include "core/QvUtf.h"
#include "host/QvBstr.h"
#include "include/QVTaxFree.h"
#include "platform/QvPaths.h"
#include "platform/QvPrivateFiles.h"
#include "platform/QvProcessId.h"

#define QVRPM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr size_t kWidth = 42;

std::mutex gLock;
int32_t gNextHandle = 1;
std::map<int32_t, std::string> gJobs;  // open jobs: handle -> file

std::string OutputDir() {
  const std::string dir = QvEnvironmentValue("QV_PRINTER_OUTPUT_DIR");
  std::string out = !dir.empty() ? dir : QvTempDir();
  if (!out.empty() && std::string(kQvPathDelims).find(out.back()) == std::string::npos) out += kQvPathDelim;
  return out;
}

size_t Columns(const std::string& aText) { return Utf16Length(aText); }

std::string Aligned(const std::string& aText, const std::string& aAlignment) {
  const size_t width = Columns(aText);
  if (width >= kWidth) return aText;
  if (aAlignment == "right") return std::string(kWidth - width, ' ') + aText;
  if (aAlignment == "center") return std::string((kWidth - width) / 2, ' ') + aText;
  return aText;
}

std::string Widened(const std::string& aText) {
  std::u16string units = Utf8ToUtf16(aText), out;
  for (size_t i = 0; i < units.size(); ++i) {
    if (i) out += u' ';
    out += units[i];
  }
  return Utf16ToUtf8(out);
}

// One NFReceipt line as text lines.
std::string RenderLine(pugi::xml_node aLine) {
  const std::string kind = aLine.name();
  const std::string alignment = aLine.child("Alignment").text().get();
  const std::string value = aLine.child("Value").text().get();
  std::string out;
  if (kind == "Text") {
    const std::string effects = aLine.child("Effects").text().get();
    const int size = aLine.child("Size").text().as_int(1);
    auto has = [&](const char* aName) { return ("," + effects + ",").find(std::string(",") + aName + ",") != std::string::npos; };
    std::string text = value;
    if (size >= 2 || has("doublewidth") || has("doublesize")) text = Widened(text);
    if (has("bold") && !text.empty()) text = "*" + text + "*";
    out = Aligned(text, alignment) + "\n";
    if (has("underline") && !text.empty()) out += Aligned(std::string(Columns(text), '-'), alignment) + "\n";
  } else if (kind == "Barcode") {
    const std::string type = aLine.child("Type").text().get();
    out = Aligned("[BARCODE " + type + " " + value + "]", alignment) + "\n";
    if (std::string(aLine.child("HRI").text().get()) == "True") out += Aligned(value, alignment) + "\n";
  } else if (kind == "Image") {
    out = Aligned("[IMAGE " + std::string(aLine.child("Source").text().get()) + " " + value + "]", alignment) + "\n";
  }
  return out;
}

bool Append(const std::string& aPath, const std::string& aText, std::string& aError) {
  std::FILE* file = QvOpenPrivateAppend(aPath);
  if (file == nullptr) {
    aError = "cannot open job file " + aPath;
    return false;
  }
  bool ok = std::fwrite(aText.data(), 1, aText.size(), file) == aText.size();
  ok = std::fclose(file) == 0 && ok;
  if (!ok) aError = "cannot write job file " + aPath;
  return ok;
}

// Runs one command; the handle it answers, or -1 with aError set.
int32_t Run(const std::string& aCommand, std::string& aError) {
  pugi::xml_document doc;
  if (!doc.load_buffer(aCommand.data(), aCommand.size())) {
    aError = "command is not well-formed XML";
    return -1;
  }
  pugi::xml_node root = doc.child("ReceiptPrinterManager");
  if (!root) {
    aError = "command has no ReceiptPrinterManager root";
    return -1;
  }
  const std::string method = root.child("Method").text().get();
  std::lock_guard<std::mutex> lock(gLock);
  if (method == "OPEN") {
    const int32_t handle = gNextHandle++;
    const std::string path =
        OutputDir() + "QvReceiptPrinter_" + std::to_string(QvCurrentProcessId()) + "_" + std::to_string(handle) + ".txt";
    // A new private file in one step: whatever lay under that name (a link included) is replaced,
    // never written through.
    std::string createError;
    if (!QvReplaceFileAtomically(path, "", createError)) {
      aError = "cannot create job file " + path;
      return -1;
    }
    gJobs[handle] = path;
    std::string header = "==== job " + std::to_string(handle) + " (" + root.child("Driver").text().get() +
                         ", LogId " + root.child("LogId").text().get() + ") ====\n";
    return Append(path, header, aError) ? handle : -1;
  }
  const pugi::xml_node handleNode = root.child("Handle");
  const int32_t handle = handleNode ? handleNode.text().as_int(-1) : -1;
  auto job = gJobs.find(handle);
  if (job == gJobs.end()) {
    aError = "no open print job " + std::to_string(handle);
    return -1;
  }
  if (method == "PRINTNFR") {
    std::string text;
    for (pugi::xml_node line : root.child("NFReceipt").child("Lines").children()) text += RenderLine(line);
    return Append(job->second, text, aError) ? handle : -1;
  }
  if (method == "CLOSE") {
    const bool ok = Append(job->second, "==== end of job " + std::to_string(handle) + " ====\n", aError);
    gJobs.erase(job);
    return ok ? handle : -1;
  }
  aError = "unknown method " + method;
  return -1;
}

}  // namespace

QVRPM_EXPORT int16_t QVTF_CALL Process(const char16_t* aCommand, char16_t** aReply, char16_t** aError) {
  try {
    std::string error;
    const int32_t handle = Run(Utf16ToUtf8(QvBstrView(aCommand)), error);
    std::string reply = error.empty()
                            ? "<Reply><Error>False</Error><Handle>" + std::to_string(handle) + "</Handle></Reply>"
                            : "<Reply><Error>True</Error><Handle>-1</Handle></Reply>";
    if (aReply) *aReply = QvBstrFromUtf8(reply);
    if (aError && !error.empty()) *aError = QvBstrFromUtf8(error);
    return error.empty() ? 0 : -1;
  } catch (...) {
    return -1;
  }
}
