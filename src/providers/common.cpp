/*
 * Holds what the host clients share around a request: names and refs are checked before they enter
 * a path, requests go out under configured limits, listings are read page by page, and diff and
 * comment text is assembled within size bounds. A listing loop calls Pager::next_page before a
 * request and full or more after it; a page over the answer size is retried through smaller, and
 * require_whole at the end turns an overfull page into an error. A listing that stops early throws
 * ListingUnfinished, so a caller can tell partial results from whole ones. RebuiltDiff takes files
 * through add and gives up its contents in finish.
 */
#include "providers/common.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>

#include "core/text.hpp"
#include "platform/digest.hpp"
#include "platform/pages.hpp"

namespace zentrivo::providers {

namespace {

// Explicit ASCII ranges, since isalnum depends on the locale and is undefined for a negative char.
// A byte of a multi-byte UTF-8 character matches none of them.
bool owner_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '-';
}

bool owner_name_part(std::string_view part) {
  // Both dot names pass the character test below, yet in a path they mean "here" and "one up", so
  // they are refused by name.
  if (part.empty() || part == "." || part == "..") return false;
  for (char c : part) {
    if (!owner_name_char(c)) return false;
  }
  return true;
}

// A value from the host as a message shows it: cut, so a huge one cannot flood the
// log, and quoted, so a line break in it cannot start a line of its own.
std::string shown(std::string_view value) {
  constexpr size_t kShownChars = 80;
  // The replace handler matters: by default nlohmann::json throws on invalid UTF-8 when dumping,
  // and a bad byte from the host would then turn a log line into a failure.
  return nlohmann::json(std::string(text::take_chars(value, kShownChars)))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string percent_encode_path(std::string_view text) {
  return http::percent_encode(text, true);
}

std::string percent_encode_component(std::string_view text) {
  return http::percent_encode(text, false);
}

// Answers and logs but does not throw: `not_done` tells the log what is skipped, and the caller
// has to act on false. With `abbreviated` set, exactly 12 hex digits pass too; 11 or 13 do not get
// in by that route.
bool commit_is_id(std::string_view repo, uint64_t pr, std::string_view what,
                  std::string_view commit, bool abbreviated, std::string_view not_done) {
  constexpr size_t kAbbreviatedDigits = 12;
  if (text::is_commit_id(commit) ||
      (abbreviated && commit.size() == kAbbreviatedDigits && text::is_hex_digits(commit)))
    return true;
  spdlog::warn("{}#{}: the {} {} is not a commit id; {}", repo, pr, what, shown(commit), not_done);
  return false;
}

// Throws on a value that would change the shape of the path instead of filling one segment: an
// empty one leaves "//", and "." or ".." is removed when the address is normalised. Encoding does
// not help there, as dots are unreserved characters.
std::string host_segment(std::string_view what, std::string_view value) {
  if (value.empty() || value == "." || value == "..")
    throw Error(fmt::format("{} {} cannot be a segment of a request path", what, shown(value)));
  return percent_encode_component(value);
}

// Splits at the first slash only, so "a/b/c" gives the name "b/c", and text without a slash gives
// an empty name. check_owner_name relies on this: both results fail owner_name_part.
OwnerName split_owner_name(std::string_view repo) {
  const size_t slash = repo.find('/');
  if (slash == std::string_view::npos) return {repo, {}};
  return {repo.substr(0, slash), repo.substr(slash + 1)};
}

void check_owner_name(std::string_view host, std::string_view repo) {
  const auto [owner, name] = split_owner_name(repo);
  if (!owner_name_part(owner) || !owner_name_part(name)) {
    throw Error(fmt::format(
        "{} repository \"{}\" is not valid: it must be owner/name made of letters, digits, "
        "\"_\", \".\" and \"-\"",
        host, text::lossy_utf8(repo)));
  }
}

// Looser than check_owner_name, because a project may sit in nested groups: one or more segments
// are accepted, and each is refused only for what could redirect or cut short the request path.
void check_project_path(std::string_view repo) {
  bool ok = !repo.empty();
  size_t start = 0;
  // `<=` lets a trailing slash be seen: for "group/app/" the last round starts at the end of the
  // text, finds an empty segment and fails.
  while (ok && start <= repo.size()) {
    size_t slash = repo.find('/', start);
    std::string_view seg = repo.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // The explicit length 4 keeps the NUL in the set; built from the bare literal, the view would
    // end before it.
    ok = !seg.empty() && seg != "." && seg.find("..") == std::string_view::npos &&
         seg.find_first_of(std::string_view("?#%\0", 4)) == std::string_view::npos;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (!ok) {
    throw Error(fmt::format(
        "GitLab project path \"{}\" is not valid: it must be non-empty segments separated by "
        "\"/\", without \"..\", \"?\", \"#\" or \"%\"",
        text::lossy_utf8(repo)));
  }
}

std::string_view strip_prefixes(std::string_view text, std::string_view prefix) {
  while (!prefix.empty() && text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

std::string_view strip_suffixes(std::string_view text, std::string_view suffix) {
  while (!suffix.empty() && text.ends_with(suffix)) text.remove_suffix(suffix.size());
  return text;
}

// Sets the timeouts and the body cap on the request itself, overwriting values the caller put
// there. Answer::Text selects the limits for file and diff text, and any other answer the general
// ones.
http::Response host_send(const http::Client& client, const HostSettings& settings,
                         http::Request req, std::string_view operation, Answer answer) {
  const config::HostLimits& limits = settings.limits;
  const bool text = answer == Answer::Text;
  req.connect_timeout = limits.connect;
  req.stall_timeout = limits.stall;
  req.timeout = text ? limits.text_exchange : limits.answer_exchange;
  req.max_body_bytes = text ? limits.text_bytes : limits.answer_bytes;
  try {
    return client.send(req);
  } catch (http::TransportError& e) {
    using Kind = http::TransportError::Kind;
    // Only these two kinds get the operation's name. The exception is caught by reference, so the
    // bare throw below passes on the same object with the context added.
    if (e.kind() == Kind::Timeout || e.kind() == Kind::TooLarge)
      e.add_context(std::string(operation));
    throw;
  }
}

ListingUnfinished::ListingUnfinished(std::string_view listing, std::string_view why)
    : Error(fmt::format("{}: {}", listing, why)) {}

ListingUnfinished::ListingUnfinished(std::string_view listing, std::string_view why,
                                     const Error& cause)
    : Error(fmt::format("{}: {}", listing, why), cause.chain()) {}

namespace {

// A page number as a host writes one: decimal digits only.
std::optional<uint64_t> page_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : text) {
    // The bound is tested before multiplying: n at most (UINT64_MAX - 9) / 10 leaves room for
    // another digit, even a 9. Overflowing text thus gives nullopt instead of wrapping to a small,
    // plausible page.
    if (c < '0' || c > '9' || n > (UINT64_MAX - 9) / 10) return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

// The value of query parameter `name` in `url`, when it has one.
std::optional<std::string_view> query_value(std::string_view url, std::string_view name) {
  const size_t q = url.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = url.substr(q + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const size_t eq = pair.find('=');
    // The whole name is compared, so looking for "page" in "?pagelen=100&page=3" passes over
    // "pagelen" and gives "3". The first match wins, and the value is returned as written, without
    // percent-decoding.
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// The address of the `rel="next"` entry of a Link header, when it has one.
std::optional<std::string_view> link_next(std::string_view link) {
  // Each round handles one entry: the address between "<" and ">", then its parameters up to the
  // next "<". Entries are not split at commas, since an address may contain one.
  while (!link.empty()) {
    const size_t open = link.find('<');
    const size_t close = link.find('>', open == std::string_view::npos ? 0 : open);
    if (open == std::string_view::npos || close == std::string_view::npos) return std::nullopt;
    const std::string_view url = link.substr(open + 1, close - open - 1);
    std::string_view params = link.substr(close + 1);
    const size_t next_entry = params.find('<');
    params = params.substr(0, next_entry);
    // rel may hold several names ("next last"), quoted or not.
    const size_t rel = params.find("rel=");
    if (rel != std::string_view::npos) {
      std::string_view names = params.substr(rel + 4);
      names = names.substr(0, names.find_first_of(";,"));
      while (!names.empty() && (names.front() == '"' || names.front() == ' '))
        names.remove_prefix(1);
      while (!names.empty() && (names.back() == '"' || names.back() == ' ')) names.remove_suffix(1);
      while (!names.empty()) {
        const size_t sp = names.find(' ');
        if (names.substr(0, sp) == "next") return url;
        if (sp == std::string_view::npos) break;
        names.remove_prefix(sp + 1);
      }
    }
    if (next_entry == std::string_view::npos) return std::nullopt;
    link = link.substr(close + 1 + next_entry);
  }
  return std::nullopt;
}

// The largest number below `n` that divides it (1 for a prime): a page of that many
// items starts where the page of `n` did, on the host's own numbering.
size_t largest_divisor_below(size_t n) {
  // The first p that divides n is its smallest prime factor, so n / p is the largest proper
  // divisor. From 100, repeated calls give 50, 25, 5 and 1.
  for (size_t p = 2; p * p <= n; ++p) {
    if (n % p == 0) return n / p;
  }
  return 1;
}

}  // namespace

std::optional<uint64_t> query_number(std::string_view url, std::string_view name) {
  auto v = query_value(url, name);
  return v ? page_number(*v) : std::nullopt;
}

NextPage next_page_named(const http::Response& resp) {
  // When present, this header decides alone and Link is not consulted. An empty value, as GitLab
  // sends on the last page, is no number and so means that no page follows.
  if (auto v = resp.header("x-next-page")) {
    auto n = page_number(*v);
    return {n.has_value(), n};
  }
  if (auto link = resp.header("link")) {
    // A next address without a page number still counts as named; Pager::more then goes on without
    // checking the sequence.
    if (auto url = link_next(*link)) return {true, query_number(*url, "page")};
  }
  return {};
}

Pager::Pager(const HostSettings& settings, std::string_view listing, size_t asked)
    : Pager(listing, asked, settings.limits.pages) {}

Pager::Pager(std::string_view listing, size_t asked, uint64_t most_pages)
    : listing_(listing), size_(asked), cap_(most_pages) {}

uint64_t Pager::next_page() {
  // `page_` counts the pages begun in this pass, whatever number the host gives them, so the cap
  // also ends a listing whose next addresses never run out.
  if (page_ >= cap_)
    throw ListingUnfinished(
        listing_, fmt::format("stopped after {} pages, the most one listing reads", cap_));
  return ++page_;
}

// The number is derived from the offset, not stored, so it stays right when the size changes. With
// 200 items behind it, a reader forward asks for page 3 at size 100 and page 5 at size 50; looking
// back at size 50, it asks for page 4, which ends at item 200.
uint64_t Pager::page() const {
  // Looking back, the page that ends where what is left to read ends.
  return back_ ? offset_ / size_ : offset_ / size_ + 1;
}

void Pager::stand_at(std::optional<uint64_t> page, std::optional<size_t> size) {
  // A page or size of zero counts as unnumbered: page 0 would wrap the subtraction below, and size
  // 0 would make page() divide by zero. An unnumbered page keeps the old offset and cannot be
  // asked for again by smaller().
  numbered_ = page.has_value() && *page > 0 && size.value_or(size_) > 0;
  if (!numbered_) return;
  size_ = size.value_or(size_);
  offset_ = (*page - 1) * size_;
}

void Pager::smaller(const Error& cause) {
  if (size_ <= 1 || !numbered_) {
    throw ListingUnfinished(listing_,
                            size_ <= 1 ? "one item alone is over the answer size limit"
                                       : "a page over the answer size limit has no number to be "
                                         "asked for again with fewer items",
                            cause);
  }
  // A divisor is needed, not just a smaller number: offset 200 is a page boundary at 100 and at
  // 50, but not at 60, where the retry would start at item 181 or 241.
  const size_t less = largest_divisor_below(size_);
  spdlog::info("{}: a page of {} items was over the answer size limit; asking for it again with {}",
               listing_, size_, less);
  // The same place on the host's numbering: the old size is a multiple of the new.
  size_ = less;
}

// Called after a page is read: moves the offset past it and tells whether to read another. Looking
// back, the host's next page is ignored and reading ends at offset zero.
bool Pager::more(uint64_t held, const NextPage& next) {
  full(held);
  if (back_) {
    offset_ -= size_;
    return offset_ > 0;
  }
  if (next.named && next.number) {
    // Pages follow one another: a page named again, or one past the next, would
    // read a page twice or pass pages over unread.
    if (*next.number != page() + 1) {
      throw ListingUnfinished(
          listing_, fmt::format("page {} named page {} as the one after it", page(), *next.number));
    }
    offset_ += size_;
    return true;
  }
  offset_ += size_;
  // Without a named next page, a full page suggests more and a short one ends the listing. When
  // the total is an exact multiple of the size, this costs one last, empty page.
  return next.named || held >= size_;
}

bool Pager::full(uint64_t held) {
  // Only the first overfull page is recorded and logged; require_whole() reports that one. Its
  // numbers are copied because `page_` and `size_` may change before then.
  if (held > size_ && !overfull_) {
    overfull_ = true;
    overfull_page_ = page_;
    overfull_held_ = held;
    overfull_asked_ = size_;
    spdlog::warn(
        "{}: page {} held {} items where {} were asked for; the first {} are kept, the rest "
        "passed over",
        listing_, page_, held, size_, size_);
  }
  return held >= size_;
}

// True the first time an address is seen. Digests are stored instead of the addresses, so a long
// cursor takes no more room than a short one.
bool Pager::fresh(std::string_view cursor) {
  return seen_.insert(platform::sha256(cursor)).second;
}

void Pager::repeated() const {
  throw ListingUnfinished(
      listing_, fmt::format("page {} promised a page after it without a new address to it", page_));
}

// Meant for after the loop, so that what the pages did yield is already with the caller.
// Bitbucket's list_own keeps those comments and records this error as the reason the listing is
// unfinished.
void Pager::require_whole() const {
  if (!overfull_) return;
  throw ListingUnfinished(
      listing_, fmt::format("page {} held {} items where {} were asked for, and those past them "
                            "were passed over unread",
                            overfull_page_, overfull_held_, overfull_asked_));
}

// The page count starts again, giving the backward pass the full cap of its own, while offset and
// size carry over from the first look.
void Pager::look_back() {
  back_ = true;
  page_ = 0;
  // What the first look asked for ends where it stood: a multiple of the page size.
}

// Builds the error without throwing it. It covers the case where writing could duplicate an
// earlier comment, as post_review does when the listing broke off before a summary was found.
Error not_written(std::string_view what, const Error& cause) {
  return Error(
      fmt::format("{}; {} was not written, since the bot's earlier one may be among what "
                  "the listing did not read",
                  cause.full(), what));
}

std::string body_head(const http::Response& resp, size_t n) {
  // Four bytes per character (and a little more) always covers the first `n`.
  return std::string(
      text::take_chars(text::lossy_utf8(std::string_view(resp.body).substr(0, 4 * n + 8)), n));
}

Error refused(std::string_view label, const http::Response& resp, size_t n) {
  return Error(fmt::format("{} {}: {}", label, http::status_text(resp.status), body_head(resp, n)));
}

void read_text_members(
    json::JsonReader& r, std::string_view type,
    std::initializer_list<std::pair<std::string_view, std::optional<std::string>*>> fields) {
  Members m(r, type);
  std::string key;
  while (m.next(key)) {
    std::optional<std::string>* field = nullptr;
    // A name not in `fields` is skipped, so members a host adds do no harm; a listed name that
    // never appears leaves its target untouched.
    for (const auto& [name, target] : fields) {
      if (key == name) field = target;
    }
    if (!field) {
      m.skip();
      continue;
    }
    m.known(key);
    *field = r.read_optional_string();
  }
}

bool RebuiltDiff::add(FileOf file, std::string_view head, std::string_view body,
                      std::string_view end) {
  const size_t size = head.size() + body.size() + end.size();
  // Compared by subtraction, so adding a huge size cannot overflow. A refusal does not close the
  // diff: a later, smaller file may still fit and is added.
  if (size > max_ - text_.size()) {  // the text never passes max_
    withheld_.files.push_back({std::string(file.path), Withheld::Why::ForSize, file.removed});
    if (left_out_++ == 0) {
      spdlog::warn(
          "{}: a file's text would take the rebuilt diff past {} bytes, the most a diff is read "
          "as; it and every other file that does not fit are left out and counted",
          listing_, max_);
    }
    return false;
  }
  const size_t need = text_.size() + size;
  if (need > text_.capacity()) {
    // Grown by copying, the text would hold its old and its new buffer at once,
    // twice itself. Past a small size it takes, once, all the room it may fill and
    // the notes that go before it: room not yet written costs no memory.
    constexpr size_t kSmall = size_t{1} << 20;
    constexpr size_t kNotesRoom = 4096;
    size_t room = std::max(need, 2 * text_.capacity());
    // Example: with a capacity of 600 KiB and a need of 700 KiB, doubling gives 1200 KiB, past the
    // 1 MiB step, so the full maximum plus the notes' room is reserved at once. The SIZE_MAX / 2
    // test keeps a practically unlimited maximum from being reserved or overflowing.
    if (room > kSmall && max_ <= SIZE_MAX / 2) room = std::max(need, max_) + kNotesRoom;
    platform::reserve_large(text_, room);
  }
  text_.append(head).append(body).append(end);
  if (file.withheld)
    withheld_.files.push_back({std::string(file.path), Withheld::Why::HostLimit, file.removed});
  return true;
}

std::string RebuiltDiff::left_out_note(size_t files) const {
  if (left_out_ == 0) return {};
  return fmt::format(
      "[note: {} of {} files are left out of this diff for size (it holds at most {} bytes) — "
      "those files are NOT shown and could not be reviewed]\n",
      left_out_, files, max_);
}

PrDiff RebuiltDiff::finish(std::string_view notes, Withheld::ListCut cut, uint64_t listed) {
  // Within the room kept for the notes, the text moves inside its own buffer.
  text_.insert(0, notes);
  // The notes are not counted against `max_`, so the finished text may exceed it by their length.
  // Text and withheld list are moved out below, which makes this the last call on the object.
  withheld_.list_cut = cut;
  if (cut != Withheld::ListCut::None) withheld_.listed = listed;
  // A path missing from a list cut short, or left out of the text, may still be changed.
  const bool complete = cut == Withheld::ListCut::None && left_out_ == 0;
  // Files withheld by the host do not clear `complete`: their paths are known and stand in the
  // withheld list.
  return {std::move(text_), complete, std::move(withheld_)};
}

std::string pure_rename_lines(std::string_view from, std::string_view to) {
  return fmt::format("similarity index 100%\nrename from {}\nrename to {}\n", from, to);
}

std::string signed_text(std::string_view text, std::string_view signature) {
  std::string out;
  // The 4 covers the two line breaks and the two underscores around the signature.
  out.reserve(text.size() + signature.size() + 4);
  out.append(text).append("\n\n_").append(signature).append("_");
  return out;
}

// Lists as many items as fit in `max_chars`, counted in characters, not bytes, and sums up the
// rest in one line. A first pass measures everything, because whether room for that line is needed
// depends on the total.
std::string resolved_section(const std::vector<std::string>& resolved, size_t max_chars) {
  if (resolved.empty()) return {};
  std::string out = "\n\n## \u2705 Resolved since last review\n\n_" +
                    std::to_string(resolved.size()) +
                    " previously-flagged finding(s) no longer present:_\n";
  const auto more = [](size_t n) { return fmt::format("- _\u2026and {} more_\n", n); };
  std::vector<size_t> item_chars;  // "- {item}\n"
  size_t used = text::char_count(out), all = used;
  for (const auto& item : resolved) all += item_chars.emplace_back(3 + text::char_count(item));
  // When not every item fits, the line counting the rest must.
  const size_t reserve = all <= max_chars ? 0 : text::char_count(more(resolved.size()));
  size_t listed = 0;
  for (; listed < resolved.size(); ++listed) {
    // Example: 12 items of 97 characters cost 100 each after a header of 89. With a maximum of
    // 1000, 17 are reserved, so the ninth item (889 + 100 + 17) is refused and eight are listed.
    // Without the reserve it would fit at 989, and the closing line would bring the text to 1005.
    if (used + item_chars[listed] + reserve > max_chars) break;
    out.append("- ").append(resolved[listed]).append("\n");
    used += item_chars[listed];
  }
  if (listed < resolved.size()) out += more(resolved.size() - listed);
  return out;
}

// For findings that were never sent. Zero gives an empty string, so post_review can append this
// section and the next one without a test of its own.
std::string not_posted_section(size_t not_posted, std::string_view why) {
  if (not_posted == 0) return {};
  return fmt::format(
      "\n\n## \u26a0\ufe0f Not posted this round\n\n_{} finding(s) above were not posted as "
      "inline comments: {}. None of them is on this pull request; they are re-derived on the next "
      "review._\n",
      not_posted, why);
}

// Kept apart from the section above because these were sent and the host answered with a failure:
// the comment may or may not stand, so the text asks the reader to check instead of saying it is
// absent.
std::string not_confirmed_section(size_t not_confirmed) {
  if (not_confirmed == 0) return {};
  return "\n\n## \u26a0\ufe0f Not confirmed this round\n\n_" + std::to_string(not_confirmed) +
         " finding(s) above may not have reached this pull request as inline comments \u2014 the "
         "host did not confirm the write. Check the comments before relying on the count above; "
         "anything missing is re-derived on the next review._\n";
}

}  // namespace zentrivo::providers
