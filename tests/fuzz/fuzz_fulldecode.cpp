// Fuzz target of the whole decode: raw capture, packet rows, row tree and
// display rows, then every display row's boxes and box string, then its
// decode text from scripts/init.lua through the program's script host. The
// input is that of fuzzraw.h, as for fuzz_rawdecode, so the two corpora
// serve each other. Only the first MAX_PACKETS packet rows are grouped,
// which keeps one input well under a second even with every row's decode
// walking back over all the others.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "decodeparse.h"
#include "fuzzraw.h"
#include "vkboxes.h"
#include "vkdataio.h"
#include "vkdispldata.h"

namespace {

constexpr size_t MAX_PACKETS = 200;

[[noreturn]] void fail(const std::string& what, const std::string& detail) {
  std::fprintf(stderr, "fuzz_fulldecode: %s: %s\n", what.c_str(), detail.c_str());
  std::abort();
}

// The box string's reader splits at ';', '|' and ','; no text may hold them.
void checkBoxes(const TboxVec& boxes, const std::string& text) {
  size_t ends = 0;
  for (char c : text) ends += c == ';';
  if (text.empty() || text.back() != '\n' || ends != boxes.size()) fail("box string", text);
  for (const TdisplayBox& box : boxes)
    for (const std::string* t : {&box.top.text, &box.bottom.text})
      if (t->find_first_of("|,;\n") != std::string::npos) fail("box text", *t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::vector<uint8_t> raw = fuzzRawCapture(data, size);

  TdataIO io;
  auto packets = std::make_shared<TrowVec>();
  auto roots = std::make_shared<TrowVec>();
  auto rows = std::make_shared<TlinVec>();
  io.rawDataToEventVec(raw, packets, nullptr);
  if (packets->size() > MAX_PACKETS) packets->resize(MAX_PACKETS);
  io.eventVecToTreeRootVec(packets, roots);
  io.treeRootVecToLinVec(roots, rows);

  Tboxes builder;
  for (const TlinRow& r : *rows) {
    const TboxVec boxes = *builder.getBoxes(r.row);
    checkBoxes(boxes, builder.getBoxesString(r.row));
  }

  // One host per input, so that no input depends on the ones before it.
  TdisplData host(QX_SOURCE_DIR "/scripts/init.lua");
  if (!host.scriptError().empty()) fail("scripts", host.scriptError());
  if (host.adopt(rows, roots) != rows->size()) fail("adopt", std::to_string(rows->size()) + " rows");
  for (int ix = 0; ix < host.rowCount(); ++ix) {
    const std::string text = host.genRowDecode(ix);
    std::vector<decodeparse::Titem> items;
    std::string why;
    if (text.find("Decode script error") != std::string::npos || !decodeparse::parseDecodeText(text, items, why))
      fail("decode of row " + std::to_string(ix) + (why.empty() ? "" : " (" + why + ")"), text);
  }
  return 0;
}
