#include "service/serving.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "calendar/calendar.h"
#include "files/schedule.h"
#include "files/send_word.h"
#include "line/line_io.h"
#include "platform/console.h"
#include "platform/control_socket.h"
#include "platform/notify.h"
#include "platform/pc_clock.h"
#include "platform/process.h"
#include "platform/text_file.h"
#include "platform/tty.h"
#include "settings/run_settings.h"
#include "timer/fired_state.h"
#include "timer/listing.h"
#include "timer/next_firings.h"
#include "timer/timer.h"
#include "timer/week.h"
#include "unit/key_data.h"
#include "unit/key_file.h"
#include "unit/key_verify.h"
#include "unit/unit_commands.h"

namespace keytimer {
namespace {

// A job is started only when it ends this long before the next entry's
// second, so that the firing after it is on its second.
constexpr std::int64_t JOB_MARGIN_S = 2;
// What a send is reckoned to take.
constexpr std::int64_t SEND_TIME_S = 1;
// The unit's line: 9600 baud, 8 data bits, no parity, 1 stop bit: 10 bits
// a byte on the wire.
constexpr std::int64_t LINE_BYTES_PER_S = 9600 / 10;
// The dialogue of a key's reading, in bytes on the wire, one after the
// other: the handshake before each key of an all-keys reading ("c\r",
// "/c\r", the unit's Ok line, the device phrase: the unit's answer to "c"
// comes while "/c" goes), the read command "/r K\r", and the reply: "Ng\r\n"
// for a key not used, else the length line, the second line and four bytes
// an item.
constexpr std::int64_t HANDSHAKE_BYTES = 2 + 3 + 4 + unit::DEVICE_PHRASE_LEN;
constexpr std::int64_t NOT_USED_REPLY_BYTES = 4;
constexpr std::int64_t DATA_REPLY_BYTES = 4 + 2;
constexpr std::int64_t ITEM_BYTES = 4;
// The margin on the wire time: the unit's and the host's turns between the
// bytes (a tenth), and the request's own start.
constexpr std::int64_t READ_MARGIN_PERCENT = 10;
constexpr std::int64_t READ_MARGIN_MS = 100;
// The firings --status lists unless --next says otherwise, and the most it
// lists.
constexpr int STATUS_NEXT = 5;
constexpr int STATUS_NEXT_MAX = 1000;
// The listing of a status goes in slices of at most this much time (the
// steps of the walk between two looks at the clock), and none begins
// within the margin of the firing the timer waits for: the firing comes
// first, and the rest after it.
constexpr std::int64_t STATUS_SLICE_NS = 1000 * 1000;
constexpr long STATUS_SLICE_STEPS = 256;
constexpr std::int64_t STATUS_MARGIN_NS = 50 * 1000 * 1000;

const char* serving_name = "keytimer";
// The program clock at the start of the run.
std::int64_t run_began = RUN_NOW;
// The items of each key as this timer last read them (a save or a verify
// through it), -1 while not known: a key not known is reckoned as not used,
// the most of a unit's keys.
std::int16_t key_items[unit::KEY_COUNT];
bool key_items_set = false;
std::int64_t unit_answered_at = 0;
// The files on disk as they are when a reading begins (the week keeps them
// once the reading is good: week_load).
platform::file_stamp reading_schedule_stamp, reading_dictionary_stamp;
// The last reload that was refused since the files running were read: when,
// and its first error.
std::int64_t reload_refused_at = 0;
std::string reload_refused_why;
// The codes sent through the timer (--send, a socket request): how many,
// the last one and when it went.
long sends_done = 0;
std::int64_t last_send_at = 0;
std::string last_send_code;

// The program clock in nanoseconds.
std::int64_t program_clock_ns() {
  return platform::current_clock().now_ns() + run_settings.clock_offset * platform::NS_PER_S;
}

void print_clock() {
  std::string text;
  if (run_settings.clock_offset != 0)
    text = "the program clock is " + std::to_string(run_settings.clock_offset) +
           " s ahead of the host's (-test)";
  else
    text = "the program clock is the host's";
  const struct {
    const char* option;
    std::int16_t value;
  } corrections[] = {{"-correct_sec", run_settings.correct_sec},
                     {"-correct_sec_week", run_settings.correct_sec_week},
                     {"-correct_sec_month", run_settings.correct_sec_month}};
  std::string given;
  for (const auto& c : corrections)
    if (c.value != 0)
      given += std::string(given.empty() ? "" : ", ") + c.option + " " + std::to_string(c.value);
  text += given.empty() ? "; no corrections" : "; corrections " + given;
  out_printf("clock: %s\n", text.c_str());
}

std::int16_t dictionary_names() {
  std::int16_t names = 0;
  while (names < DIC_NUM && code[names].key_code[0] != '\0') ++names;
  return names;
}

// A slice of the listing: the request's status once it is whole, else
// platform::MORE (its time is up, or its client has not read what came).
int list_slice(next_firings_walk& walk) {
  const std::int64_t start = platform::current_clock().now_ns();
  while (!walk.step(STATUS_SLICE_STEPS)) {
    if (platform::request_output_waits() ||
        platform::current_clock().now_ns() - start >= STATUS_SLICE_NS)
      return platform::MORE;
  }
  if (walk.result().timer_ends) out_printf("%s: no more firings: the timer ends\n", serving_name);
  return 0;
}

// How late a code went: in milliseconds up to a second, else in seconds.
std::string lateness(std::int64_t ms) {
  char text[48];
  if (ms <= 1000)
    std::snprintf(text, sizeof text, "%lld ms", static_cast<long long>(ms));
  else
    std::snprintf(text, sizeof text, "%lld.%lld seconds", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000 / 100));
  return text;
}

// A line when the file on disk is not the one the timer read: changed
// since, or gone.
void print_on_disk(const char* what, const char* name, const platform::file_stamp& loaded) {
  const platform::file_stamp now = platform::stamp_of(name);
  if (now == loaded) return;
  if (!now.exists)
    out_printf("%s: %s is not on disk any more; the timer runs what it loaded\n", what, name);
  else
    out_printf(
        "%s: %s has changed on disk since it was loaded; the timer runs what it loaded (a "
        "reload reads it)\n",
        what, name);
}

int serve_status(platform::control_request& request, const std::string& args) {
  int count = STATUS_NEXT;
  if (!args.empty()) {
    const long long n = std::strtoll(args.c_str(), nullptr, 10);
    if (n > STATUS_NEXT_MAX) {
      err_printf("%s: status %s: the timer lists at most %d next firings\n", serving_name,
                 args.c_str(), STATUS_NEXT_MAX);
      return 1;
    }
    count = n < 0 ? 0 : static_cast<int>(n);
  }
  const timer_record& r = timer_state();
  // Since the process started: the connection and the files came after.
  const std::int64_t since = run_began != RUN_NOW ? run_began : r.started;
  out_printf("%s: the timer on %s runs since %s\n", serving_name, served_device_path().c_str(),
             shown_date_time(since).c_str());
  // The week in place and what its load said.
  const week_load loaded = current_week() ? current_week()->load : week_load{};
  const std::int64_t files_loaded_at = loaded.loaded_at;
  out_printf("schedule: %s, loaded %s, %d entries\n", run_settings.filename,
             shown_date_time(files_loaded_at).c_str(), real_prog_num);
  print_on_disk("schedule", run_settings.filename, loaded.schedule);
  out_printf("dictionary: %s, loaded %s, %d names\n", run_settings.dicname,
             shown_date_time(files_loaded_at).c_str(), dictionary_names());
  print_on_disk("dictionary", run_settings.dicname, loaded.dictionary);
  if (reload_refused_at != 0)
    out_printf("reload: the last one, at %s, was refused: %s; the timer runs the files loaded %s\n",
               shown_date_time(reload_refused_at).c_str(), reload_refused_why.c_str(),
               shown_date_time(files_loaded_at).c_str());
  out_printf("unit: answered last at %s\n", shown_date_time(unit_answered_at).c_str());
  print_clock();
  if (const std::int64_t left = clock_wait_left(); left >= 0)
    out_printf(
        "clock: waiting for the host clock to be synchronised, at most %lld second%s more; what "
        "falls due meanwhile fires when the wait ends\n",
        static_cast<long long>(left), left == 1 ? "" : "s");
  std::int64_t kept_at = 0;
  std::string kept_code;
  if (r.fired)
    out_printf("last firing: %s %s %s ...Done, %s late\n", shown_date_time(r.last_at).c_str(),
               shown(r.last_code.c_str()).c_str(),
               shown(key_name_of(r.last_code.c_str(), code)).c_str(), lateness(r.late_ms).c_str());
  else if (last_recorded_firing(&kept_at, &kept_code) && kept_code.empty())
    out_printf("last firing: %s, before this start (%s)\n", shown_date_time(kept_at).c_str(),
               fired_state_file().c_str());
  else if (!kept_code.empty())
    out_printf("last firing: %s %s %s ...Done, before this start (%s)\n",
               shown_date_time(kept_at).c_str(), shown(kept_code.c_str()).c_str(),
               shown(key_name_of(kept_code.c_str(), code)).c_str(), fired_state_file().c_str());
  else
    out_printf("last firing: none yet\n");
  if (sends_done == 0)
    out_printf("sent through the timer: none\n");
  else
    out_printf("sent through the timer: %ld code%s, the last %s %s %s ...Done\n", sends_done,
               sends_done == 1 ? "" : "s", shown_date_time(last_send_at).c_str(),
               shown(last_send_code.c_str()).c_str(),
               shown(key_name_of(last_send_code.c_str(), code)).c_str());
  out_printf("next firings:\n");
  auto walk = std::make_shared<next_firings_walk>(program_clock(), count);
  request.more = [walk] { return list_slice(*walk); };
  return request.more();
}

// True when work begun now could still run when the entry waited for is
// due.
bool near_firing(std::int64_t next_at) {
  return next_at != 0 && program_clock_ns() + STATUS_MARGIN_NS > next_at * platform::NS_PER_S;
}

int serve_send(platform::control_request& request, const std::string& word, std::int64_t next_at) {
  // The word is checked (and warned about) once, when it comes: a word that
  // cannot go waits for nothing.
  std::string key_code;
  if (!request.told &&
      !send_code_checked(serving_name, word.c_str(), dictionary_names(), &key_code))
    return 1;
  if (next_at != 0 && program_clock_ns() + (SEND_TIME_S + JOB_MARGIN_S) * platform::NS_PER_S >
                          next_at * platform::NS_PER_S) {
    if (!request.told)
      err_printf("%s: --send waits for the firing at %s; it goes after it\n", serving_name,
                 shown_date_time(next_at).c_str());
    request.told = true;
    return platform::LATER;
  }
  word_kind kind;
  key_code = code_for_word(word.c_str(), code, &kind);
  // As in a direct --send, a send the unit holds for long stops (the timer
  // itself waits on): CR, the code, CR, and the closing CR.
  const std::int64_t at = program_clock();
  std::int16_t r = 0;
  {
    held_send_scope rule(held_send::stops);
    r = unit::fire_key_code(key_code.c_str());
    if (r == 1) r = unit::fire_closing_cr();
  }
  // The timer's own log has the code, as it has each firing.
  const std::string what = shown_date_time(at) + "  --send " + shown(key_code.c_str()) + " " +
                           shown(key_name_of(key_code.c_str(), code)) +
                           " through the control socket";
  if (r != 1) {
    platform::tell_timer(what + ": the code did not go to the unit");
    return 1;
  }
  log_between_entries(what + " ...Done");
  ++sends_done;
  last_send_at = at;
  last_send_code = key_code;
  return 0;
}

// A table of `count` records, or null.
template <typename T>
T* new_table(std::int16_t count) {
  if (count < 0) return nullptr;
  return new (std::nothrow) T[static_cast<std::size_t>(count)]();
}

// The console of a reading: every line goes on as it came, and the first
// error is kept (the priority prefix, asked for here, tells errors from
// warnings; it is passed on only to a console that asked for it too).
class first_error_console : public platform::console {
 public:
  explicit first_error_console(platform::console& inner) : inner_(inner) {}
  void write(int stream, const char* data, std::size_t size) override {
    if (stream == 2 && size >= 3 && data[0] == '<' && data[1] >= '0' && data[1] <= '7' &&
        data[2] == '>') {
      if (data[1] <= '3' && first_.empty()) {
        for (std::size_t i = 3; i < size && data[i] != '\n'; ++i)
          if (static_cast<unsigned char>(data[i]) >= 0x20) first_.push_back(data[i]);
      }
      if (!inner_.err_is_journal()) {
        data += 3;
        size -= 3;
      }
    }
    inner_.write(stream, data, size);
  }
  bool out_is_terminal() override { return inner_.out_is_terminal(); }
  bool utf8_display() override { return inner_.utf8_display(); }
  bool out_is_journal() override { return inner_.out_is_journal(); }
  bool err_is_journal() override { return true; }
  int read_byte() override { return inner_.read_byte(); }
  int input_fd() override { return inner_.input_fd(); }
  const std::string& first() const { return first_; }

 private:
  platform::console& inner_;
  std::string first_;
};

// The reading's console while a reader runs; the one before it after,
// however the reader ends.
struct reading_through {
  reading_through(platform::console& reading, platform::console& before) : before_(before) {
    platform::set_console(&reading);
  }
  ~reading_through() { platform::set_console(&before_); }
  platform::console& before_;
};

// Reads the schedule and the dictionary again, with the checks of a run.
// A good pair replaces the running one (0); with an error the running one
// stays (1). Either way the unit's line is not touched.
int reload_files() {
  // The new week runs from here: what falls due while the files are read
  // fires once they are in.
  const std::int64_t began = program_clock();
  platform::notify("RELOADING=1");
  note_files_reading();
  // Why a refused reload was refused, for --status.
  std::string why;
  platform::console& before = platform::current_console();
  first_error_console reading(before);
  // The running week stays in place until the new one is whole.
  std::shared_ptr<week> running = current_week();
  const std::int16_t old_count = running ? running->count() : 0;

  prog_entry* new_prog = new_table<prog_entry>(run_settings.prog_num);
  dic_entry* new_code = new_table<dic_entry>(DIC_NUM);
  std::int16_t* new_sorted = new_table<std::int16_t>(run_settings.prog_num);
  bool good = new_prog && new_code && new_sorted;
  std::int16_t count = 0;
  std::int16_t dic = 0;
  std::shared_ptr<week> fresh;
  if (!good) {
    delete[] new_prog;
    delete[] new_code;
    delete[] new_sorted;
    err_printf("%s: reload: prog_num(%d) is too large for a second table\n", serving_name,
               run_settings.prog_num);
    why = "prog_num(" + std::to_string(run_settings.prog_num) + ") is too large for a second table";
  } else {
    // The new week is read in place, so that the dictionary's check sees the
    // new schedule, as at the start.
    fresh = week::owning(new_prog, 0, new_sorted, new_code);
    put_week(fresh);
    {
      reading_through guard(reading, before);
      count = read_data_file(run_settings.filename, fresh->entries(), serving_name);
    }
    fresh->set_count(count);
    put_week(fresh);
    if (count < 0) good = false;
    // A schedule with no entry would end the timer: a file caught in the
    // middle of being written, or emptied by mistake.
    if (count == 0) {
      err_printf("%s: reload: %s has no entries\n", serving_name, run_settings.filename);
      why = std::string(run_settings.filename) + " has no entries";
      good = false;
    }
    if (good) {
      reading_through guard(reading, before);
      dic = read_dic_file(run_settings.dicname, fresh->dictionary(), serving_name, true);
      if (dic == DIC_FILE_BAD) good = false;
    }
  }
  if (!good) {
    put_week(running);
    fresh.reset();  // freed, with the texts it read
    platform::give_back_free_memory();
    err_printf("%s: reload: the running schedule is kept (%d entries)\n", serving_name, old_count);
    reload_refused_at = began;
    reload_refused_why = !why.empty()               ? why
                         : !reading.first().empty() ? reading.first()
                                                    : "the files have an error";
    platform::notify("READY=1");
    return 1;
  }
  // The timer leaves the running week at its next boundary, and frees it
  // then (here, when no timer walks it): its pages go back to the host, so
  // that a timer read again and again holds what its start held.
  running.reset();
  platform::give_back_free_memory();
  note_files_loaded();
  note_schedule_replaced(began);
  out_printf("%s: reload: %d %s from %s, %d names from %s; they run from the next entry on\n",
             serving_name, count, count == 1 ? "entry" : "entries", run_settings.filename,
             dic < 0 ? 0 : dic, run_settings.dicname);
  platform::notify("READY=1");
  return 0;
}

// The index of a key number ("2,17": 2 x 41 + 17), or -1.
int key_index(const char* keynum) {
  if (!unit::is_key_number(keynum)) return -1;
  const char* comma = std::strchr(keynum, ',');
  return std::atoi(keynum) * (unit::KEY_SECOND_MAX + 1) + std::atoi(comma + 1);
}

// key_items, set up at its first use.
std::int16_t* known_items() {
  if (!key_items_set) {
    for (std::int16_t& n : key_items) n = -1;
    key_items_set = true;
  }
  return key_items;
}

// What reading key `keynum` takes on the wire, with the margin, in
// milliseconds: its handshake on an all-keys reading of the driver path,
// the read command and the reply, at the items this timer last read for the
// key. A key not known is reckoned as not used: a key of the most items
// (255) takes about 1.2 s more, which JOB_MARGIN_S still holds.
std::int64_t key_read_ms(const char* keynum, bool all_keys) {
  const int k = key_index(keynum);
  const std::int16_t n = k >= 0 ? known_items()[k] : -1;
  const std::int64_t bytes = (all_keys && !run_settings.no_rsinit ? HANDSHAKE_BYTES : 0) + 3 +
                             static_cast<std::int64_t>(std::strlen(keynum)) + 1 +
                             (n > 0 ? DATA_REPLY_BYTES + ITEM_BYTES * n : NOT_USED_REPLY_BYTES);
  const std::int64_t wire_ms = bytes * 1000 / LINE_BYTES_PER_S;
  return wire_ms + wire_ms * READ_MARGIN_PERCENT / 100 + READ_MARGIN_MS;
}

// The unit's keys for a --verify: its client compares them with its file.
int serve_verify(platform::control_request& request, const std::string& key, std::int64_t next_at) {
  const char* const one_key = key.empty() ? nullptr : key.c_str();
  const char* name = verify_name_of(one_key);
  if (one_key && !check_key_number(name, one_key)) return 1;
  // As in a direct --verify, a send the unit holds for long stops the
  // reading (the timer itself waits on).
  held_send_scope rule(held_send::stops);
  const key_gate_fn gate = step_gate(request, "--verify", key.empty(), next_at);
  bool answered = false;
  const std::int16_t read = read_unit_keys(
      name, one_key,
      [&answered](const char* keynum, const char* line) {
        answered = true;
        note_key_items(keynum, line);
        platform::send_request_line(std::string("data ") + keynum + " " + line);
      },
      &request.step, gate);
  if (read == KEYS_LEFT) {
    if (answered) note_unit_answered();
    return platform::LATER;
  }
  note_unit_answered();
  return read;
}

// The unit's keys for a -save: each record as the two lines of the key
// data file, and where the reading stopped; the client writes its file.
// The request names the key (none: all), and after "to" the file the client
// writes, as one name (platform::canonical_path): a file this timer reads
// is refused before anything is read, as "-save F -file F" is.
int serve_save(platform::control_request& request, const std::string& args, std::int64_t next_at) {
  std::string key = args;
  std::string target;
  if (args.rfind("to ", 0) == 0) {
    key.clear();
    target = args.substr(3);
  } else if (const std::size_t to = args.find(" to "); to != std::string::npos) {
    key = args.substr(0, to);
    target = args.substr(to + 4);
  }
  if (!target.empty()) {
    const struct {
      const char* what;
      const char* name;
    } own[] = {{"schedule", run_settings.filename}, {"dictionary", run_settings.dicname}};
    for (const auto& f : own) {
      if (!f.name || platform::canonical_path(f.name) != target) continue;
      err_error(
          "%s: -save %s: the running timer reads its %s from that file; the key data would "
          "replace it (save to another file)\n",
          serving_name, target.c_str(), f.what);
      return 1;
    }
  }
  const bool aux = run_settings.no_rsinit;
  const char* name = key.empty() ? (aux ? "save_data_all_dos" : "save_data_all")
                                 : (aux ? "save_data_dos" : "save_data");
  if (!key.empty() && !check_key_number(name, key.c_str())) return 1;
  held_send_scope rule(held_send::stops);  // as in a direct save
  const key_gate_fn gate = step_gate(request, "-save", key.empty(), next_at);
  std::string gone_at;
  bool answered = false;
  const std::string stopped = read_save_records(
      name, aux, key.empty() ? nullptr : key.c_str(),
      [&gone_at, &answered](const char* keynum, const std::string& line) {
        answered = true;
        note_key_items(keynum, line.c_str());
        if (platform::send_request_line("data " + key_line(keynum)) &&
            platform::send_request_line("data " + line))
          return true;
        gone_at = keynum;  // the reply was read whole: the unit's dialogue is at its end
        return false;
      },
      &request.step, gate);
  if (answered) note_unit_answered();
  if (!gone_at.empty()) {
    platform::tell_timer(std::string(serving_name) + ": -save: the client went away at key " +
                         gone_at + "; the reading stopped there");
    return 1;
  }
  if (!stopped.empty()) {
    platform::send_request_line("stop " + stopped);
    return 1;
  }
  // Stepped aside for the firing: the rest after it.
  if (request.step < (key.empty() ? unit::KEY_COUNT : 1)) return platform::LATER;
  return 0;
}

int serve(platform::control_request& request, std::int64_t next_at) {
  const std::string& line = request.line;
  const std::size_t blank = line.find(' ');
  const std::string command = line.substr(0, blank);
  const std::string args = blank == std::string::npos ? "" : line.substr(blank + 1);
  if (request.more) return near_firing(next_at) ? platform::LATER : request.more();
  if (command == "status")
    return near_firing(next_at) ? platform::LATER : serve_status(request, args);
  if (command == "send" && !args.empty()) return serve_send(request, args, next_at);
  if (command == "reload" && args.empty()) return reload_files();
  if (command == "verify") return serve_verify(request, args, next_at);
  if (command == "save") return serve_save(request, args, next_at);
  err_printf(
      "%s: the control socket knows no request \"%s\" (status, send WORD, reload, verify [KEY], "
      "save [KEY])\n",
      serving_name, line.c_str());
  return 1;
}

}  // namespace

// The gate of a save or a verify read in steps between firings: before each
// key the time is looked at again, and the key is read when its reading
// ends JOB_MARGIN_S before the firing at next_at. Else the reading steps
// aside: the request is offered again after the firing and goes on with
// that key (request.step). The client hears once that it waits, when no key
// was read yet, and once for each firing it steps aside for later.
key_gate_fn step_gate(platform::control_request& request, const char* what, bool all_keys,
                      std::int64_t next_at) {
  return [&request, what, all_keys, next_at](const char* keynum) {
    if (next_at == 0 || key_fits_before(key_read_ms(keynum, all_keys), next_at)) return true;
    const bool begun = all_keys && key_index(keynum) > 0;
    if (!begun && !request.told)
      err_printf("%s: %s waits for the firing at %s; it goes after it\n", serving_name, what,
                 shown_date_time(next_at).c_str());
    if (begun && request.aside_for != next_at)
      err_printf("%s: %s steps aside at key %s for the firing at %s; it goes on after it\n",
                 serving_name, what, keynum, shown_date_time(next_at).c_str());
    request.told = true;
    request.aside_for = next_at;
    return false;
  };
}

bool key_fits_before(std::int64_t read_ms, std::int64_t next_at) {
  return program_clock_ns() + read_ms * 1000000 + JOB_MARGIN_S * platform::NS_PER_S <=
         next_at * platform::NS_PER_S;
}

void note_key_items(const char* keynum, const char* line) {
  const int k = key_index(keynum);
  if (k >= 0) known_items()[k] = hex_field_value(line, 2);
}

void forget_unit_keys() {
  key_items_set = false;
}

void note_files_reading() {
  reading_schedule_stamp =
      platform::stamp_of(run_settings.filename ? run_settings.filename : "c2.dat");
  reading_dictionary_stamp =
      platform::stamp_of(run_settings.dicname ? run_settings.dicname : "c2.dic");
}

void note_files_loaded() {
  // What the load said belongs to the week it made.
  if (const std::shared_ptr<week>& loaded = current_week())
    loaded->load = week_load{program_clock(), reading_schedule_stamp, reading_dictionary_stamp};
  reload_refused_at = 0;
  reload_refused_why.clear();
}

void note_unit_answered() {
  unit_answered_at = program_clock();
}

std::string served_device_path() {
  return platform::tty_path(run_settings.ttydev ? run_settings.ttydev : "AUX");
}

void start_serving(const char* program_name, std::int64_t process_started) {
  serving_name = program_name;
  run_began = process_started;
  if (run_settings.test_mode) return;  // the device is not held: no socket
  platform::listen_control_socket(served_device_path());
  set_request_handler(serve);
  set_reload_handler(reload_files);
}

}  // namespace keytimer
