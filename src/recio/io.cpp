// The Io facade: the console, connecting and binding units, raw bytes and the
// last record of a failed run, positions for messages, and the orderly stop.
// Its parts are elsewhere: the unit table in units.cpp, the format interpreter
// in interpret.hpp, output records in write.cpp, input records in read.cpp and
// unformatted scratch records in scratch.cpp.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cleanup/cleanup.hpp"
#include "recio/io_impl.hpp"
#include "recio/recio.hpp"

namespace korvand {

using namespace io_impl;

bool StdConsole::read_line(std::string& line) {
  if (!std::getline(std::cin, line)) return false;
  return true;
}

// Written straight to the descriptor, unbuffered: each piece is on the screen
// before the program waits for an answer. A failure (the reader of a pipe
// went away: EPIPE, with SIGPIPE ignored) ends console output only.
void StdConsole::write(std::string_view bytes) {
  if (lost_ != 0) return;
  lost_ = put_all(STDOUT_FILENO, bytes.data(), bytes.size());
}

void StdConsole::error_line(std::string_view line) {
  std::string s(line);
  s += '\n';
  (void)put_all(STDERR_FILENO, s.data(), s.size());
}

RecioError RecioError::located(i32 unit_, std::string file_, std::int64_t record_, std::string_view context) const {
  std::string m = std::string(what()) + " - " + std::string(context) + " read from " + unit_place(unit_, file_);
  if (record_ > 0) m += ", record " + std::to_string(record_);
  return RecioError(std::move(m), stmt, unit_, std::move(file_), record_, col_first, col_last, text);
}

Io::Io(Console& console, std::vector<std::string> args) : impl_(std::make_unique<Impl>(console, std::move(args))) {}

Io::~Io() {
  try {
    impl_->close_all();
  } catch (...) {
    // Nothing more can be done for the files at this point.
  }
}

void Io::connect_input(i32 unit, std::string_view name) { impl_->open_read(unit, name); }

void Io::connect_output(i32 unit, std::string_view name) { impl_->open_write(unit, name); }

void Io::connect_scratch(Scratch s) { impl_->open_scratch(s); }

void Io::name_unit(i32 unit, std::string place) {
  for (auto& p : impl_->places)
    if (p.first == unit) {
      p.second = std::move(place);
      return;
    }
  impl_->places.emplace_back(unit, std::move(place));
}

void Io::bind(i32 unit, std::string name) {
  for (auto& b : impl_->bindings)
    if (b.unit == unit) {
      b = {unit, std::move(name), false};
      return;
    }
  impl_->bindings.push_back({unit, std::move(name), false});
}

std::vector<i32> Io::unused_bindings() const {
  std::vector<i32> u;
  for (const auto& b : impl_->bindings)
    if (!b.used) u.push_back(b.unit);
  return u;
}

void Io::discard_all() noexcept { impl_->discard_all(); }

void Io::write_bytes(i32 unit, std::string_view bytes) {
  Unit* u = impl_->find(unit);
  if (!u || u->mode != Unit::Mode::Write) Impl::fail(Stmt::WRITE, u, unit, 0, "the unit is not connected for writing");
  if (u->lent) Impl::fail(Stmt::WRITE, u, unit, 0, "the unit's file is lent out and cannot be written here");
  if (u->end + bytes.size() > OUT_BUFFER) impl_->flush(*u);
  if (bytes.size() >= OUT_BUFFER) {
    if (const int err = put_all(u->fd, bytes.data(), bytes.size()))
      Impl::fail(Stmt::WRITE, u, unit, 0, std::string("cannot write the file: ") + std::strerror(err));
    return;
  }
  std::memcpy(u->out.get() + u->end, bytes.data(), bytes.size());
  u->end += bytes.size();
}

UnitChannel Io::lend(i32 unit) {
  Unit* u = impl_->find(unit);
  if (!u || u->mode != Unit::Mode::Write) Impl::fail(Stmt::WRITE, u, unit, 0, "the unit is not connected for writing");
  if (u->lent) Impl::fail(Stmt::WRITE, u, unit, 0, "the unit's file is lent out already");
  UnitChannel c;
  c.fd_ = u->fd;
  c.unit_ = unit;
  c.name_ = u->name;
  c.held_.assign(u->out.get(), u->end);
  u->end = 0;
  u->lent = true;
  return c;
}

void Io::give_back(i32 unit, UnitChannel& channel) noexcept {
  Unit* u = impl_->find(unit);
  if (u && u->lent) {
    // What the unit held and the channel did not write is the unit's again
    // (nothing was added to the unit meanwhile: it fits as it did).
    std::memcpy(u->out.get(), channel.held_.data(), channel.held_.size());
    u->end = channel.held_.size();
    u->lent = false;
  }
  channel = UnitChannel{};
}

// Safe on a thread of its own: only the descriptor, the unit's number and
// copies of its name and of what it held are used, never the unit table
// (whose lookup remembers the unit found last) nor the unit's buffer. The
// writes are those of write_bytes: what the unit held, then the bytes. The
// message is made as Io's own for a failed write; the system's reason is
// taken without strerror, which may share its text between threads.
void UnitChannel::write(std::string_view bytes) {
  int err = 0;
  if (!held_.empty()) {
    err = put_all(fd_, held_.data(), held_.size());
    held_.clear();
  }
  if (err == 0) err = put_all(fd_, bytes.data(), bytes.size());
  if (err != 0) {
    const std::string m = std::string(stmt_name(Stmt::WRITE)) + " error on " + unit_place(unit_, name_) +
                          ": cannot write the file: " + std::system_category().message(err);
    throw RecioError(m, Stmt::WRITE, unit_, name_, 0, 0, 0, "");
  }
}

void Io::discard(i32 unit) noexcept {
  auto& units = impl_->units;
  for (auto it = units.begin(); it != units.end(); ++it) {
    Unit& u = **it;
    if (u.number != unit || u.mode != Unit::Mode::Write) continue;
    if (!u.temp.empty()) {
      ::unlink(u.temp.c_str());
      cleanup::forget(u.temp);
    }
    if (u.fd >= 0) ::close(u.fd);
    units.erase(it);
    impl_->last = nullptr;
    return;
  }
}

std::string Io::position(i32 unit) const {
  const Unit* u = impl_->find(unit);
  std::string s = Impl::where(u, unit);
  const std::int64_t r = unit == CONSOLE ? impl_->console_in : (u ? u->records : 0);
  if (r > 0) s += ", record " + std::to_string(r);
  return s;
}

RecioError Io::located(const RecioError& e, i32 unit, std::string_view context) const {
  const Unit* u = impl_->find(unit);
  const std::int64_t r = unit == CONSOLE ? impl_->console_in : (u ? u->records : 0);
  return e.located(unit, u ? u->name : std::string(), r, context);
}

std::string Io::answer() {
  std::string line;
  if (!impl_->console.read_line(line)) line.clear();
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  ++impl_->console_in;
  return line;
}

void Io::error_line(std::string_view line) { impl_->console.error_line(line); }

void Io::end_with_error(i32 unit, std::string_view message) noexcept {
  try {
    Unit* u = impl_->find(unit);
    if (!u || u->mode != Unit::Mode::Write || u->lent) return;
    // One record after everything written, "0" for a line of space before it;
    // a line end inside the message would make records of its own.
    std::string rec = "0";
    for (char c : message) {
      if (c == '\r')
        rec += "\\r";
      else if (c == '\n')
        rec += "\\n";
      else
        rec += c;
    }
    rec += "\r\n";
    impl_->flush(*u);
    if (put_all(u->fd, rec.data(), rec.size()) == 0) ++u->records;
  } catch (...) {
    // The error that ended the run is what the console reports.
  }
}

void Io::close_all() { impl_->close_all(); }

void Io::close_all_but(std::span<const i32> keep) { impl_->close_all_but(keep); }

void Io::stop() {
  // Every output is complete and in its place before the console's last line:
  // a console that has gone away by then costs nothing but that line.
  impl_->close_all();
  impl_->console.write("Stop - Program terminated.\r\n");
}

}  // namespace korvand
