// Building the change map: prompt text, files, symbols, selection and edges.
#include "code/changemap.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "code/options.hpp"
#include "platform/temp_dir.hpp"

namespace zentrivo::code::changemap {

// These printers let gtest show readable values when a comparison fails. They stand outside the
// unnamed namespace because gtest finds them by argument-dependent lookup in the namespace of the
// type. A missing complexity prints as "-", so it cannot be mistaken for zero.
void PrintTo(const MapSymbol& s, std::ostream* os) {
  *os << "{" << s.name << ", " << s.path << ", cyc "
      << (s.cyclomatic ? std::to_string(*s.cyclomatic) : "-") << ", " << s.kind << ", "
      << s.start_line << "-" << s.end_line << "}";
}
void PrintTo(const MapFile& f, std::ostream* os) {
  *os << "{" << f.path << ", [";
  // The entries are indices into the map's symbol list, not names.
  for (size_t i : f.symbols) *os << i << " ";
  *os << "], worst " << (f.worst_cyclomatic ? std::to_string(*f.worst_cyclomatic) : "-") << ", +"
      << f.added << " -" << f.removed << "}";
}
void PrintTo(const MapEdge& e, std::ostream* os) {
  *os << "{" << e.from << "->" << e.to << " kind " << static_cast<int>(e.kind) << "}";
}

namespace {

// A diff that adds `text` as a new file: every line is added.
std::string new_file_diff(const std::string& path, const std::string& text) {
  // Each line of the text is copied with a plus sign while n counts them, since the hunk header
  // needs the total. The text "x = 1\n" gives one body line and the range "+1,1".
  std::string body;
  size_t n = 0, pos = 0;
  // A final newline moves pos to the end of the text and stops the loop, so no empty extra line is
  // added.
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    // Without a closing newline nl is npos and the length becomes huge; substr then cuts it at the
    // end of the text.
    body += "+" + text.substr(pos, nl - pos) + "\n";
    ++n;
    pos = nl == std::string::npos ? text.size() : nl + 1;
  }
  return "diff --git a/" + path + " b/" + path + "\nnew file mode 100644\n--- /dev/null\n+++ b/" +
         path + "\n@@ -0,0 +1," + std::to_string(n) + " @@\n" + body;
}

// Pairs each changed file with its text, as a caller that fetched the files would. A changed file
// without a text is left out, and so is a text whose path is not among the changed files.
std::vector<InputFile> inputs_for(const std::string& diff,
                                  const std::vector<std::pair<std::string, std::string>>& texts,
                                  const Options& config = Options{}) {
  std::vector<InputFile> out;
  // The outer loop runs over the changed files, so the inputs keep their order whatever the order
  // of the texts.
  for (auto& f : structure::changed_files(config, diff))
    for (const auto& [path, text] : texts)
      if (path == f.path) out.emplace_back(f, text);
  return out;
}

// Edges refer to symbols by index, so the edge tests first assert this list; otherwise their
// numbers would have no fixed meaning.
std::vector<std::string> symbol_names(const Built& b) {
  std::vector<std::string> names;
  for (const auto& s : b.map.symbols) names.push_back(s.name);
  return names;
}

const std::string kLib =
    "pub fn keep() {\n"
    "    if a { b(); }\n"
    "    for x in y { if x { z(); } }\n"
    "    match q { 1 => {}, 2 => {}, 3 => {}, _ => {} }\n"
    "    while c && d || e { }\n"
    "}\n"
    "\n"
    "pub struct Unchanged;\n"
    "\n"
    "fn helper() -> u8 {\n"
    "    1\n"
    "}\n";

const std::string kApp = "def handler(x):\n    return x\n";

// Four files cover the cases: two hunks in one file, a file without definitions, a hunk that only
// removes, and a source file whose text is not supplied. The text after the second "@@" is the
// region heading used when no symbol is known. A range without a count, as in "-3 +3", means one
// line.
const std::string kDiff =
    "diff --git a/src/lib.rs b/src/lib.rs\n"
    "--- a/src/lib.rs\n"
    "+++ b/src/lib.rs\n"
    "@@ -1,3 +1,6 @@ mod top\n"
    " pub fn keep() {\n"
    "-    old();\n"
    "+    if a { b(); }\n"
    "+    for x in y { if x { z(); } }\n"
    "+    match q { 1 => {}, 2 => {}, 3 => {}, _ => {} }\n"
    "+    while c && d || e { }\n"
    " }\n"
    "@@ -8,3 +10,3 @@ pub struct Unchanged;\n"
    " fn helper() -> u8 {\n"
    "-    2\n"
    "+    1\n"
    " }\n"
    "diff --git a/README.md b/README.md\n"
    "--- a/README.md\n"
    "+++ b/README.md\n"
    "@@ -3 +3 @@ ## Usage\n"
    "-old\n"
    "+new\n"
    "diff --git a/app.py b/app.py\n"
    "--- a/app.py\n"
    "+++ b/app.py\n"
    "@@ -1,3 +1,2 @@ import os\n"
    " def handler(x):\n"
    "-    print(x)\n"
    "     return x\n"
    "diff --git a/cmd/main.go b/cmd/main.go\n"
    "--- a/cmd/main.go\n"
    "+++ b/cmd/main.go\n"
    "@@ -5 +5 @@ func main() {\n"
    "-\ta()\n"
    "+\tb()\n";

// A file with known symbols is listed under symbols and not again under regions, so the two hunk
// headings of src/lib.rs are absent here. The complexity block leaves out helper and handler,
// whose cyclomatic value is 1.
const std::string kPrompt =
    "Changed symbols:\n"
    "- src/lib.rs: fn keep (lines 1\u20136), fn helper (lines 10\u201312)\n"
    "- app.py: function handler (lines 1\u20132)\n"
    "\n"
    "Changed regions:\n"
    "- README.md: ## Usage\n"
    "- cmd/main.go: func main() {\n"
    "\n"
    "Complexity of changed functions (cyclomatic / cognitive; grade A best, F worst):\n"
    "- fn keep (src/lib.rs): cyclomatic 11, cognitive 6 \u2014 grade C";

TEST(ChangemapBuild, PromptFilesAndSymbols) {
  Options config;
  // cmd/main.go is in the diff but was not fetched: regions and files only.
  auto inputs = inputs_for(kDiff, {{"src/lib.rs", kLib}, {"app.py", kApp}});
  // README.md and cmd/main.go have no text, which leaves two of the four changed files.
  ASSERT_EQ(inputs.size(), 2u);
  Built b = build(config, kDiff, inputs, MapDetail::FilesAndSymbols);
  EXPECT_EQ(b.prompt, kPrompt);
  // Symbols follow the order of the files in the diff and, inside a file, the order of the source.
  // The index lists in the files below rely on this.
  EXPECT_EQ(b.map.symbols, (std::vector<MapSymbol>{{"keep", "src/lib.rs", 11, "fn", 1, 6},
                                                   {"helper", "src/lib.rs", 1, "fn", 10, 12},
                                                   {"handler", "app.py", 1, "function", 1, 2}}));
  // The pure deletion in app.py has no added line: its map symbols are the
  // definitions around its context lines.
  EXPECT_EQ(b.map.files, (std::vector<MapFile>{{"src/lib.rs", {0, 1}, 11, 5, 2},
                                               {"README.md", {}, std::nullopt, 1, 1},
                                               {"app.py", {2}, 1, 0, 1},
                                               {"cmd/main.go", {}, std::nullopt, 1, 1}}));
  // Edges are built only at the WithEdges level, so at this level the list is empty and nothing
  // can be capped.
  EXPECT_TRUE(b.map.edges.empty());
  EXPECT_FALSE(b.map.capped);

  // The prompt text does not depend on the detail level.
  Built p = build(config, kDiff, inputs, MapDetail::PromptOnly);
  EXPECT_EQ(p.prompt, kPrompt);
  EXPECT_TRUE(p.map.files.empty() && p.map.symbols.empty() && p.map.edges.empty());
  EXPECT_FALSE(p.map.capped);

  // Without metrics: no complexity block, no numbers anywhere.
  config.complexity_metrics = false;
  Built n = build(config, kDiff, inputs, MapDetail::FilesAndSymbols);
  // The cut starts at the blank line before the block, so the expected text ends without trailing
  // newlines.
  EXPECT_EQ(n.prompt, kPrompt.substr(0, kPrompt.find("\n\nComplexity")));
  // The value must be absent, not zero, so that a reader can tell "not measured" from a measured
  // number.
  for (const auto& s : n.map.symbols) EXPECT_FALSE(s.cyclomatic);
  for (const auto& f : n.map.files) EXPECT_FALSE(f.worst_cyclomatic);

  // No parsable input: only the regions block, and every changed path in `files`.
  config = Options{};
  // With no text to parse, files that had symbols above fall back to their hunk headings. The two
  // headings of src/lib.rs are joined with a semicolon in hunk order.
  Built r = build(config, kDiff, {}, MapDetail::FilesAndSymbols);
  EXPECT_EQ(r.prompt,
            "Changed regions:\n- src/lib.rs: mod top; pub struct Unchanged;\n- README.md: ## "
            "Usage\n- app.py: import os\n- cmd/main.go: func main() {");
  ASSERT_EQ(r.map.files.size(), 4u);
  // The counts 5 and 2 are the same as with parsed input because they come from the diff alone.
  EXPECT_EQ(r.map.files[0], (MapFile{"src/lib.rs", {}, std::nullopt, 5, 2}));
  // An empty diff gives an empty prompt, without block titles, even at the highest detail level.
  EXPECT_TRUE(build(config, "", {}, MapDetail::WithEdges).prompt.empty());
}

// A counter that looks only at line prefixes would take "---x;" and "+++x;" for file headers. The
// hunk header promises two old and two new lines, and these belong to them. The first section
// gives 2 added and 2 removed, the second 1 added, so the totals are 3 and 2.
TEST(ChangemapBuild, LineCountsFollowTheHunks) {
  // Content lines that begin with "++" or "--" are lines like any other inside a
  // hunk; sections of one path add up.
  const std::string diff =
      "--- a/c.c\n+++ b/c.c\n@@ -1,2 +1,2 @@\n---x;\n-y;\n+++x;\n+z;\n"
      "--- a/c.c\n+++ b/c.c\n@@ -9 +9,2 @@\n+w;\n ctx\n";
  Built b = build(Options{}, diff, {}, MapDetail::FilesAndSymbols);
  // Two sections of one path must merge into one entry.
  ASSERT_EQ(b.map.files.size(), 1u);
  EXPECT_EQ(b.map.files[0].added, 3u);
  EXPECT_EQ(b.map.files[0].removed, 2u);
}

// The second file follows directly to show that the removed lines stay with the deleted file and
// that counting starts afresh in the next section.
TEST(ChangemapBuild, ADeletedFileCountsItsRemovedLines) {
  // Its "+++ /dev/null" names no file; the section's header names it.
  const std::string diff =
      "diff --git a/gone.py b/gone.py\ndeleted file mode 100644\n--- a/gone.py\n+++ /dev/null\n"
      "@@ -1,3 +0,0 @@\n-a = 1\n-b = 2\n-c = 3\n" +
      new_file_diff("new.py", "x = 1\n");
  Built b = build(Options{}, diff, {}, MapDetail::FilesAndSymbols);
  ASSERT_EQ(b.map.files.size(), 2u);
  EXPECT_EQ(b.map.files[0].path, "gone.py");
  EXPECT_EQ(b.map.files[0].added, 0u);
  EXPECT_EQ(b.map.files[0].removed, 3u);
  EXPECT_EQ(b.map.files[1].added, 1u);
}

// Some names differ only in case, such as Qux and qux or foo and Foo, so matching must be
// case-sensitive. In wrapper the names occur only inside longer words. Two of those are extended
// by an accented letter, which is not ASCII and must still count as part of the word.
const std::string kRustEdges =
    "pub fn foo() {\n"   // 1
    "    bar(1);\n"      // 2
    "    self.baz();\n"  // 3
    "    let v: Vec<Qux> = Vec::new();\n"
    "    qux;\n"               // 5
    "    Foo::<String>(x);\n"  // 6
    "    bar (1);\n"           // 7
    "    ext();\n"             // 8
    "}\n"                      // 9
    "fn bar(x: i32) {}\n"      // 10
    "fn baz() {}\n"            // 11
    "struct Qux;\n"            // 12
    "fn qux() {}\n"            // 13
    "fn Foo() {}\n"            // 14
    "fn wrapper() {\n"         // 15
    "    rebar_handler(); baz\u00e9(); \u00e9bar(); qux_();\n"
    "}\n";  // 17
const std::string kRustOther =
    "fn ext() {\n"
    "    self.bar();\n"
    "    foo();\n"
    "}\n";

// Each edge holds the index of the symbol that makes the reference, then the one it refers to. foo
// calls bar on two lines, but the pair gives one edge.
TEST(ChangemapEdges, RustCallsReceiversAndTypes) {
  std::string diff =
      new_file_diff("src/lib.rs", kRustEdges) + new_file_diff("src/other.rs", kRustOther);
  Options config;
  Built b = build(config, diff,
                  inputs_for(diff, {{"src/lib.rs", kRustEdges}, {"src/other.rs", kRustOther}}),
                  MapDetail::WithEdges);
  ASSERT_EQ(symbol_names(b),
            (std::vector<std::string>{"foo", "bar", "baz", "Qux", "qux", "Foo", "wrapper", "ext"}));
  // foo: bar(1) and bar (1) are calls, self.baz() a same-file receiver call, Vec<Qux>
  // a type use, Foo::<String>(x) a call; the bare qux is nothing. ext: self.bar()
  // crosses files, so no edge; foo() does. wrapper: only longer words.
  EXPECT_EQ(b.map.edges, (std::vector<MapEdge>{{0, 1, EdgeKind::Calls},
                                               {0, 2, EdgeKind::Names},
                                               {0, 3, EdgeKind::Type},
                                               {0, 5, EdgeKind::Calls},
                                               {0, 7, EdgeKind::Calls},
                                               {7, 0, EdgeKind::Calls}}));
  // Eight symbols fit under the default limit, so none was left out.
  EXPECT_FALSE(b.map.capped);
}

// A class spans the lines of its methods. If it were a source as well, a call inside add would
// also give an edge from Cart. The Button2 function checks that a name which merely begins with
// Button is not taken for it.
TEST(ChangemapEdges, TsxRendersAndContainers) {
  const std::string tsx =
      "export function Button() {\n"
      "  return <b />;\n"
      "}\n"
      "export function Page() {\n"
      "  return <Button />;\n"
      "}\n"
      "class Cart {\n"
      "  add() {\n"
      "    this.total();\n"
      "    Page();\n"
      "  }\n"
      "  total() {\n"
      "    return Button();\n"
      "  }\n"
      "}\n"
      "function Button2(p: Array<Page>) {\n"
      "  return new Cart();\n"
      "}\n";
  std::string diff = new_file_diff("ui/App.tsx", tsx);
  // The this.total() call gives a Names edge, as self does in Rust, while new Cart() counts as a
  // call of the class.
  Built b = build(Options{}, diff, inputs_for(diff, {{"ui/App.tsx", tsx}}), MapDetail::WithEdges);
  ASSERT_EQ(symbol_names(b),
            (std::vector<std::string>{"Button", "Page", "Cart", "add", "total", "Button2"}));
  // The class is never a source; its methods may name it and each other. In the
  // markup class an angle bracket means a render, also in a type argument.
  EXPECT_EQ(b.map.edges, (std::vector<MapEdge>{{1, 0, EdgeKind::Renders},
                                               {3, 1, EdgeKind::Calls},
                                               {3, 4, EdgeKind::Names},
                                               {4, 0, EdgeKind::Calls},
                                               {5, 1, EdgeKind::Renders},
                                               {5, 2, EdgeKind::Calls}}));
}

// The name Map is defined in both Go and JavaScript and is also called from TypeScript and Python,
// so matching by name alone would link unrelated code. The function size also reads a member
// called size, and this must not give an edge from size to itself.
TEST(ChangemapEdges, OnlySymbolsOfOneLanguageFamilyAreLinked) {
  const std::string go = "package a\n\nfunc Map() int {\n\treturn 1\n}\n";
  const std::string ts = "export function size() {\n  return new Map().size;\n}\n";
  const std::string js = "export function Map() {\n  return size();\n}\n";
  const std::string py = "def total():\n    return Map(1)\n";
  std::string diff = new_file_diff("a.go", go) + new_file_diff("b.ts", ts) +
                     new_file_diff("c.js", js) + new_file_diff("d.py", py);
  Built b = build(Options{}, diff,
                  inputs_for(diff, {{"a.go", go}, {"b.ts", ts}, {"c.js", js}, {"d.py", py}}),
                  MapDetail::WithEdges);
  ASSERT_EQ(symbol_names(b), (std::vector<std::string>{"Map", "size", "Map", "total"}));
  // b.ts and c.js call each other (one family); neither the TypeScript nor the Python
  // call of Map reaches the Go function.
  EXPECT_EQ(b.map.edges, (std::vector<MapEdge>{{1, 2, EdgeKind::Calls}, {2, 1, EdgeKind::Calls}}));
}

// n functions f0..f{n-1}, each calling the next one.
std::string chain_source(int n) {
  std::string src;
  // The last function calls f0 again, so n functions give n calls, provided n is at least 2. With
  // n = 1 the only function calls itself.
  for (int i = 0; i < n; ++i)
    src += "fn f" + std::to_string(i) + "() {\n    f" + std::to_string((i + 1) % n) + "();\n}\n";
  return src;
}

// The limit restricts which symbols may take part in edges; it does not shorten the symbol list.
TEST(ChangemapEdges, SelectionCapsAtDiagramMaxNodes) {
  Options config;
  // One size exactly at the default limit and one just above it. With 13, f12 is left out, and
  // both f11 to f12 and f12 to f0 go with it: 13 - 2 = 11 edges.
  for (int n : {12, 13}) {
    SCOPED_TRACE(n);
    std::string src = chain_source(n);
    std::string diff = new_file_diff("c.rs", src);
    Built b = build(config, diff, inputs_for(diff, {{"c.rs", src}}), MapDetail::WithEdges);
    // The full list is kept even when the selection is capped.
    ASSERT_EQ(b.map.symbols.size(), static_cast<size_t>(n));
    EXPECT_EQ(b.map.capped, n == 13);
    // All equal: the lower indices win, so with 13 the last symbol takes no part.
    EXPECT_EQ(b.map.edges.size(), n == 12 ? 12u : 11u);
    for (const auto& e : b.map.edges) EXPECT_LT(std::max(e.from, e.to), 12u);
  }
  // At zero even a single symbol is too many, so the map is capped and no edge can exist.
  config.diagram_max_nodes = 0;
  std::string src = chain_source(1);
  std::string diff = new_file_diff("c.rs", src);
  Built b = build(config, diff, inputs_for(diff, {{"c.rs", src}}), MapDetail::WithEdges);
  EXPECT_TRUE(b.map.capped);
  EXPECT_TRUE(b.map.edges.empty());
  // Files and symbols do not link edges.
  config = Options{};
  src = chain_source(3);
  diff = new_file_diff("c.rs", src);
  // Three functions in a ring would give three edges at the WithEdges level; here there must be
  // none.
  b = build(config, diff, inputs_for(diff, {{"c.rs", src}}), MapDetail::FilesAndSymbols);
  EXPECT_TRUE(b.map.edges.empty());
  EXPECT_FALSE(b.map.capped);
}

// With room for two symbols, choosing by complexity alone would take t with 7 and s with 3 before
// a and b with 1 each. Code that counts as test code, by its module or by its path, has to rank
// below the rest.
TEST(ChangemapEdges, TestCodeGivesWayWhateverItsComplexity) {
  const std::string lib =
      "fn a() {\n    b();\n}\n"
      "fn b() {\n    a();\n}\n"
      "mod tests {\n"
      "    fn t() {\n"
      "        if x { if y { if z { if w { if v { if u { a(); b(); } } } } } }\n"
      "    }\n"
      "}\n";
  // This function is test code by its path alone, since no test module encloses it.
  const std::string test_src = "fn s() {\n    if q { a(); } else if r { b(); }\n}\n";
  std::string diff = new_file_diff("src/lib.rs", lib) + new_file_diff("src/tests/x.rs", test_src);
  Options config;
  config.diagram_max_nodes = 2;
  Built b =
      build(config, diff, inputs_for(diff, {{"src/lib.rs", lib}, {"src/tests/x.rs", test_src}}),
            MapDetail::WithEdges);
  ASSERT_EQ(symbol_names(b), (std::vector<std::string>{"a", "b", "tests", "t", "s"}));
  // Six nested ifs plus 1 give 7. The check keeps the case meaningful, because t must really be
  // the most complex symbol and still lose its place.
  EXPECT_EQ(b.map.symbols[3].cyclomatic, 7u);
  EXPECT_TRUE(b.map.capped);
  // a and b call each other, so both edges appear only if both were selected.
  EXPECT_EQ(b.map.edges, (std::vector<MapEdge>{{0, 1, EdgeKind::Calls}, {1, 0, EdgeKind::Calls}}));
}

// The function takes the whole list and an index because a symbol can be test code through a
// module elsewhere in the list. That module must be in the same file and enclose the symbol's
// lines. Being a module named "tests" or ending in "_tests", or having a test path, is enough by
// itself.
TEST(ChangemapEdges, IsTestSymbol) {
  std::vector<MapSymbol> s = {
      {"tests", "src/a.rs", std::nullopt, "mod", 10, 30},     // 0 test module
      {"inner", "src/a.rs", std::nullopt, "fn", 12, 14},      // 1 inside it
      {"inner", "src/b.rs", std::nullopt, "fn", 12, 14},      // 2 same lines, other file
      {"io_tests", "src/a.rs", std::nullopt, "mod", 40, 50},  // 3
      {"_tests", "src/a.rs", std::nullopt, "mod", 60, 61},    // 4 six characters
      {"tests", "src/a.rs", std::nullopt, "fn", 70, 71},      // 5 not a module
      {"run", "web/api.spec.ts", std::nullopt, "function", 1, 2},
      {"latest", "src/latest.rs", std::nullopt, "fn", 1, 2},
      {"wide", "src/a.rs", std::nullopt, "fn", 9, 31},  // encloses the module
  };
  std::vector<bool> want = {true, true, false, true, true, false, true, false, false};
  for (size_t i = 0; i < s.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(is_test_symbol(s, i), want[i]);
  }
}

// Only src/lib.rs and exact.rs may yield symbols. The others are too large, not UTF-8, not a
// regular file, outside the root or not on disk, and must be passed over without stopping the
// build.
TEST(ChangemapLocal, ReadsTheWorkingTreeAndSkipsWhatItMustNot) {
  platform::TempDir dir;
  auto write = [&](const std::string& rel, const std::string& text) {
    std::filesystem::create_directories((dir.path() / rel).parent_path());
    // Binary mode writes the bytes unchanged, which the size cases need. The unnamed stream closes
    // at the end of the statement, so the file is complete before it is read.
    std::ofstream(dir.path() / rel, std::ios::binary) << text;
  };
  write("src/lib.rs", kLib);
  write("app.py", "def handler(x):\n\xff\xfe\n");  // not UTF-8: left out
  std::string big = "fn big() {}\n";
  // One byte over the limit, padded with newlines so that the source itself stays valid; exact.rs
  // below ends right at the limit and must still be read.
  big.resize(MAX_FILE_BYTES + 1, '\n');
  write("big.rs", big);
  std::string exact = "fn exact() {}\n";
  exact.resize(MAX_FILE_BYTES, '\n');
  write("exact.rs", exact);
#ifdef _WIN32
  GTEST_SKIP() << "no FIFOs on Windows: the read that must not block needs one";
#else
  // Opening a FIFO for reading waits for a writer, and none ever comes here, so a plain open would
  // hang the test.
  ASSERT_EQ(mkfifo((dir.path() / "pipe.rs").c_str(), 0600), 0);  // would block a read
#endif
  // The path leads out of the root to a file that does exist, so its absence from the result
  // cannot be put down to a missing file.
  write("../outside.rs", "fn outside() {}\n");

  std::string diff = kDiff + new_file_diff("big.rs", "fn big() {}\n") +
                     new_file_diff("exact.rs", "fn exact() {}\n") +
                     new_file_diff("pipe.rs", "fn pipe() {}\n") +
                     new_file_diff("../outside.rs", "fn outside() {}\n") +
                     new_file_diff("gone.rs", "fn gone() {}\n");
  Options config;
  // Raised well above the nine files of the diff, so that a file limit cannot be the reason why
  // one is missing.
  config.structural_max_files = 100;
  Built b = build_local(config, dir.path(), diff, MapDetail::FilesAndSymbols);
  // The function handler is absent because app.py on disk is not UTF-8, although its hunk in the
  // diff is.
  EXPECT_EQ(symbol_names(b), (std::vector<std::string>{"keep", "helper", "exact"}));
  // Four paths from kDiff and five added here: a changed path is listed even when its file could
  // not be read.
  EXPECT_EQ(b.map.files.size(), 9u);
  // This file lies beside the temporary directory, not in it, so it is removed by hand.
  std::filesystem::remove(dir.path().parent_path() / "outside.rs");
}

// Three links with three kinds of target: outside the checkout, inside it but under .git, and an
// ordinary source file. Only the last may be read.
TEST(ChangemapLocal, FollowsLinksOnlyWithinTheCheckoutAndOutsideGit) {
  platform::TempDir dir;
  // The root is one level down, so a file can be outside the checkout and still inside the
  // temporary directory.
  const auto root = dir.path() / "checkout";
  auto write = [&](const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  };
  write(dir.path() / "secret.rs", "fn secret() {}\n");
  write(root / ".git" / "hook.rs", "fn hook() {}\n");
  write(root / "src" / "real.rs", "fn real() {}\n");
  std::filesystem::create_symlink(dir.path() / "secret.rs", root / "src" / "leak.rs");
  // A relative target is resolved from the directory of the link, so this one leads from src to
  // .git in the same checkout.
  std::filesystem::create_symlink("../.git/hook.rs", root / "src" / "git.rs");
  std::filesystem::create_symlink("real.rs", root / "src" / "alias.rs");

  // The names in the first two diffs differ from those in the files behind the links, so a name in
  // the result shows which text was read. src/real.rs is not in the diff, so real can only come
  // through alias.rs.
  std::string diff = new_file_diff("src/leak.rs", "fn leak() {}\n") +
                     new_file_diff("src/git.rs", "fn git() {}\n") +
                     new_file_diff("src/alias.rs", "fn real() {}\n");
  Options config;
  config.structural_max_files = 100;
  Built b = build_local(config, root, diff, MapDetail::FilesAndSymbols);
  EXPECT_EQ(symbol_names(b), (std::vector<std::string>{"real"}));
  // The prompt is checked as well as the symbol list, since it is the text that is passed on.
  EXPECT_EQ(b.prompt.find("secret"), std::string::npos);
  EXPECT_EQ(b.prompt.find("hook"), std::string::npos);
}

}  // namespace
}  // namespace zentrivo::code::changemap
