// Any bytes as a spool segment, read twice: frame by frame with the codec,
// and as the one segment of a spool that a crashed store left, opened and
// read to the end. Neither may crash, and both must agree on what the bytes
// hold: every frame read re-encodes to exactly its bytes of the input, the
// frames read are the input's longest run of whole frames in order from its
// start, and opening leaves the file either cut to that run (a torn end) or
// as it was (damage kept for a person), saying which. One temporary folder
// serves every input and is emptied before each.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "FuzzInput.h"
#include "Spool.h"
#include "SpoolFormat.h"
#include "SpoolNames.h"

namespace fs = std::filesystem;

namespace {

std::string Reencode(const CExtractInfo& info, uint64_t seq) {
  std::string out(kSpoolFrameHeader + SpoolPayloadSize(info), '\0');
  EncodeSpoolFrame(info, seq, out.data());
  return out;
}

// The whole frames from the start, in increasing order, as recovery takes
// them; their bytes end at the returned offset.
size_t WholeRun(const std::string& bytes, uint64_t firstSeq) {
  size_t off = 0;
  uint64_t last = 0;
  CExtractInfo info;
  while (off < bytes.size()) {
    uint64_t seq = 0;
    size_t size = 0;
    if (DecodeSpoolFrame(bytes.data() + off, bytes.size() - off, seq, info, size) != SpoolFrameStatus::kOk) break;
    if (size < kSpoolFrameHeader || size > bytes.size() - off) FuzzFail("frame at %zu claims %zu bytes", off, size);
    const std::string again = Reencode(info, seq);
    if (again != bytes.substr(off, size))
      FuzzFail("frame at %zu re-encodes as %s, not %s", off, Shown(again).c_str(),
               Shown(bytes.substr(off, size)).c_str());
    if (off == 0 ? seq != firstSeq : seq <= last) break;
    last = seq;
    off += size;
  }
  return off;
}

const fs::path& Folder() {
  static const fs::path folder = [] {
    std::string tmpl = (fs::temp_directory_path() / "ordella-spool-fuzz-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) FuzzFail("no scratch folder");
    return fs::path(tmpl);
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // Named as the first frame's number says, so that inputs get past the
  // check of the name.
  uint64_t firstSeq = 1;
  if (size >= 16) {
    firstSeq = 0;
    for (int i = 0; i < 8; ++i) firstSeq |= static_cast<uint64_t>(data[8 + i]) << (8 * i);
    if (firstSeq == 0 || firstSeq > kSpoolMaxSeq) firstSeq = 1;
  }
  const size_t run = WholeRun(bytes, firstSeq);

  const fs::path folder = Folder() / "s";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path segment = folder / SpoolSegmentName(firstSeq).str();
  {
    std::ofstream out(segment, std::ios::binary);
    out << bytes;
  }
  CSpool spool;
  CString error;
  if (!spool.Open(CString(folder.string()), CSpoolOptions(), error))
    FuzzFail("a segment of %zu bytes makes the spool refuse to open: %s", size, error.GetString());
  std::string read;
  {
    CSpoolReader reader(spool, 0);
    CExtractInfo info;
    uint64_t seq = 0;
    int got;
    while ((got = reader.Next(info, seq, error)) == 1) read += Reencode(info, seq);
    const bool damaged = !spool.GetRecovery().csDamage.IsEmpty();
    if ((got == -1) != damaged)
      FuzzFail("reading ends with %d, damage \"%s\"", got, spool.GetRecovery().csDamage.GetString());
  }
  if (read != bytes.substr(0, run)) FuzzFail("the spool reads %zu bytes of frames, the codec %zu", read.size(), run);

  std::string kept;
  if (fs::exists(segment)) {
    std::ifstream in(segment, std::ios::binary);
    kept.assign(std::istreambuf_iterator<char>(in), {});
  }
  const CSpoolRecovery& rec = spool.GetRecovery();
  if (run == size) {
    if (rec.nFramesCut != 0 || !rec.csDamage.IsEmpty()) FuzzFail("whole frames, yet cut or damaged");
  } else if (rec.nFramesCut == 1) {
    if (kept != bytes.substr(0, run) || rec.nBytesCut != static_cast<int64_t>(size - run) || !rec.csDamage.IsEmpty())
      FuzzFail("a torn end cut to %zu bytes, not to %zu", kept.size(), run);
  } else if (rec.csDamage.IsEmpty() || rec.nFramesCut != 0 || kept != bytes) {
    FuzzFail("bytes after %zu neither cut nor kept as damage", run);
  }
  spool.Close(error);
  return 0;
}
