// Unformatted scratch records: the two scratch files of a run, private and
// unlinked at once, written and read a record of 4-byte values at a time, and
// rewound.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "recio/io_impl.hpp"
#include "recio/recio.hpp"

namespace korvand {

using namespace io_impl;

void Io::Impl::scratch_fail(Stmt st, Scratch s, std::int64_t record, const std::string& what) {
  std::string m = std::string(stmt_name(st)) + " error on scratch file " + std::to_string(scratch_no(s));
  if (record > 0) m += ", record " + std::to_string(record);
  m += ": " + what;
  throw RecioError(m, st, 0, "", record, 0, 0, "");
}

void Io::Impl::open_scratch(Scratch s) {
  ScratchFile& sf = scratch_of(s);
  if (sf.f) std::fclose(sf.f);
  sf = ScratchFile{};
  // A private file, unlinked at once so that it vanishes even when the process dies.
  const char* dirs[2] = {std::getenv("TMPDIR"), "/tmp"};
  for (const char* dir : dirs) {
    if (!dir || !*dir) continue;
    std::string path = std::string(dir) + "/korvand-scratch-XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0) continue;
    ::unlink(path.c_str());
    sf.f = ::fdopen(fd, "w+b");
    if (!sf.f) {
      ::close(fd);
      continue;
    }
    std::setvbuf(sf.f, nullptr, _IOFBF, SCRATCH_BUFFER);
    return;
  }
  throw RecioError("OPEN error on scratch file " + std::to_string(scratch_no(s)) +
                       ": cannot create a temporary file in $TMPDIR or /tmp",
                   Stmt::OPEN, 0, "", 0, 0, 0, "");
}

ScratchFile& Io::Impl::use_scratch(Scratch s) {
  ScratchFile& sf = scratch_of(s);
  if (!sf.f) open_scratch(s);
  return sf;
}

// A scratch record is its number of values (4-byte unsigned, host order)
// followed by the values, 4 bytes each, as they are in memory; no other
// program reads these files.
void Io::write_unf_items(Scratch s, std::span<const Item> items) {
  ScratchFile& sf = impl_->use_scratch(s);
  if (!sf.writing) {
    // Writing after reading: the new record replaces everything from here on.
    const long at = std::ftell(sf.f);
    if (at < 0 || std::fseek(sf.f, at, SEEK_SET) != 0 || ::ftruncate(::fileno(sf.f), at) != 0)
      impl_->scratch_fail(Stmt::WRITE, s, sf.record + 1, "cannot position the file");
    sf.writing = true;
  }
  std::uint32_t count = 0;
  for (const Item& it : items) {
    if (it.kind == Item::Kind::Text)
      impl_->scratch_fail(Stmt::WRITE, s, sf.record + 1, "a text cannot be written unformatted");
    if (it.n > 0) count += static_cast<std::uint32_t>(it.n);
  }
  bool ok = std::fwrite(&count, sizeof count, 1, sf.f) == 1;
  for (const Item& it : items) {
    if (it.n <= 0) continue;
    const char* base = static_cast<const char*>(it.p);
    if (it.stride == 1) {
      ok = ok && std::fwrite(base, 4, static_cast<std::size_t>(it.n), sf.f) == static_cast<std::size_t>(it.n);
    } else {
      for (i32 j = 0; j < it.n; ++j)
        ok = ok && std::fwrite(base + static_cast<std::ptrdiff_t>(j) * it.stride * 4, 4, 1, sf.f) == 1;
    }
  }
  if (!ok)
    impl_->scratch_fail(Stmt::WRITE, s, sf.record + 1, std::string("cannot write the file: ") + std::strerror(errno));
  ++sf.record;
}

void Io::read_unf_items(Scratch s, std::span<const Item> items) {
  ScratchFile& sf = impl_->use_scratch(s);
  const std::int64_t rec = sf.record + 1;
  // After a WRITE the position is past the last record.
  if (sf.writing) impl_->scratch_fail(Stmt::READ, s, rec, "end of file");
  std::uint32_t count = 0;
  const std::size_t got = std::fread(&count, 1, sizeof count, sf.f);
  if (got == 0) impl_->scratch_fail(Stmt::READ, s, rec, "end of file");
  if (got != sizeof count) impl_->scratch_fail(Stmt::READ, s, rec, "the record is cut short");
  std::uint64_t need = 0;
  for (const Item& it : items) {
    if (it.kind == Item::Kind::Text) impl_->scratch_fail(Stmt::READ, s, rec, "a text cannot be read unformatted");
    if (it.n > 0) need += static_cast<std::uint64_t>(it.n);
  }
  if (need > count)
    impl_->scratch_fail(
        Stmt::READ, s, rec,
        "the record holds " + std::to_string(count) + " values, the READ asks for " + std::to_string(need));
  bool ok = true;
  for (const Item& it : items) {
    if (it.n <= 0) continue;
    char* base = static_cast<char*>(it.p);
    if (it.stride == 1) {
      ok = ok && std::fread(base, 4, static_cast<std::size_t>(it.n), sf.f) == static_cast<std::size_t>(it.n);
    } else {
      for (i32 j = 0; j < it.n; ++j)
        ok = ok && std::fread(base + static_cast<std::ptrdiff_t>(j) * it.stride * 4, 4, 1, sf.f) == 1;
    }
  }
  // The values the READ does not ask for are skipped.
  if (ok && count > need) ok = std::fseek(sf.f, static_cast<long>((count - need) * 4), SEEK_CUR) == 0;
  if (!ok) impl_->scratch_fail(Stmt::READ, s, rec, "the record is cut short");
  ++sf.record;
}

void Io::rewind(Scratch s) {
  ScratchFile& sf = impl_->use_scratch(s);
  if (std::fflush(sf.f) != 0 || std::fseek(sf.f, 0, SEEK_SET) != 0)
    impl_->scratch_fail(Stmt::REWIND, s, 0, std::string("cannot position the file: ") + std::strerror(errno));
  sf.writing = false;
  sf.record = 0;
}

}  // namespace korvand
