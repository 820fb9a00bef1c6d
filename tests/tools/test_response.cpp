// `ovrix response` end to end: the built binary measures known settings, its
// CSV is read back, and its pictures are opened with an image library and an
// XML parser; bad input is refused without touching the output.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <expat.h>
#include <gtest/gtest.h>
#include <png.h>

#include "temp_dir.h"

// Runs the built command-line tool as a child process and judges it from outside by its exit
// status, its printed text and the files it leaves. Each test builds an argument list, often by
// joining shared option lists, and passes it to the fixture's run, which blocks until the child
// has ended. The output is then compared as bytes, read as a CSV table, or decoded as PNG or SVG.
// The status has to be looked at before a file is opened, because a failed run may have written
// none. Files live in the fixture's directory, and runs within a test share it.
extern char** environ;

namespace {

const std::string kTool = OVRIX_TOOL;
const std::string kDefaultPreset = OVRIX_DEFAULT_PRESET_FILE;

// A status of -1 means the process could not be started; a child ended by a signal gives 128 plus
// the signal number, so 11 becomes 139. Neither can pass for a normal exit with 0 or 1.
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// A file that cannot be opened reads as an empty string, the same as an empty file, so callers
// check the exit status first when that difference matters.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// GoogleTest builds a new fixture object for each test, so dir_ is not shared between tests, while
// several runs inside one test do see each other's files.
class Response : public ::testing::Test {
 protected:
  ovrixtest::TempDir dir_{"ovrix-response"};

  std::string path(const std::string& name) const { return dir_ / name; }

  // The tool with `args`, its standard output and error kept; `env` entries
  // are added to the environment; `stdoutPath` replaces the kept output.
  RunResult run(std::vector<std::string> args, const std::vector<std::string>& env = {},
                const std::string& stdoutPath = "") const {
    // The list is taken by value, so the program name can go in front as argv[0] without changing
    // the caller's list.
    args.insert(args.begin(), kTool);
    std::vector<char*> argv;
    // The pointers refer into the strings of args, so args must not grow or change from here until
    // the spawn has returned.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string errPath = path(".stderr");
    const std::string outPath = stdoutPath.empty() ? path(".stdout") : stdoutPath;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file actions take effect in the child, as descriptors 1 and 2; the test process keeps
    // its own output streams.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    RunResult r;
    // The added entries come before the inherited ones, so a lookup that stops at the first match
    // finds the test's value even if the variable is already set outside.
    std::vector<std::string> envStore(env);
    for (char** e = environ; *e; ++e) envStore.push_back(*e);
    // Pointers are taken only once envStore is complete: a later push_back could move the strings
    // and leave the earlier pointers dangling.
    std::vector<char*> envp;
    for (std::string& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    // posix_spawn returns an error number instead of setting errno, so zero is success; on failure
    // r.status keeps its -1.
    if (posix_spawn(&pid, kTool.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
      int status = 0;
      // Waiting for the child comes before reading, so both capture files hold all that it wrote.
      waitpid(pid, &status, 0);
      r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    r.err = slurp(errPath);
    unlink(errPath.c_str());
    // A path given by the caller is neither read nor removed, which matters when it names a
    // device; r.out then stays empty.
    if (stdoutPath.empty()) {
      r.out = slurp(outPath);
      unlink(outPath.c_str());
    }
    return r;
  }
};

// A CSV of the tool: the header's names and a row of numbers per frequency.
struct Table {
  std::vector<std::string> names;
  std::vector<std::vector<double>> rows;

  // The index returned fits names and each full row alike, since readCsv checks that their lengths
  // agree.
  size_t column(const std::string& name) const {
    const auto it = std::find(names.begin(), names.end(), name);
    EXPECT_NE(it, names.end()) << "no column " << name;
    return static_cast<size_t>(it - names.begin());
  }
  // The value of a column at the row of the frequency closest to `hz`.
  double at(const std::string& name, double hz) const {
    const size_t c = column(name);
    // Distance is measured on a logarithmic scale, so for 1000 Hz the rows at 500 and 2000 are
    // equally far away. On a tie the earlier row wins.
    const auto best = std::min_element(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
      return std::fabs(std::log(a[0] / hz)) < std::fabs(std::log(b[0] / hz));
    });
    // The nearest row must lie within a hundredth of an octave, about 0.7 percent: for 1000 Hz,
    // roughly 993 to 1007.
    EXPECT_LT(std::fabs(std::log2((*best)[0] / hz)), 0.01) << "no row at " << hz << " Hz";
    return (*best)[c];
  }
};

// Splits on bare commas without any quoting rule. An empty cell in the middle is kept, but a
// trailing comma adds none: "a,,b" gives three cells and "a,b," gives two.
std::vector<std::string> splitCsv(const std::string& line) {
  std::vector<std::string> cells;
  std::stringstream s(line);
  std::string cell;
  while (std::getline(s, cell, ',')) cells.push_back(cell);
  return cells;
}

Table readCsv(const std::string& path) {
  std::ifstream f(path);
  Table t;
  std::string line;
  if (!std::getline(f, line)) {
    ADD_FAILURE() << "empty CSV " << path;
    return t;
  }
  t.names = splitCsv(line);
  while (std::getline(f, line)) {
    std::vector<double> row;
    for (const std::string& cell : splitCsv(line)) row.push_back(std::strtod(cell.c_str(), nullptr));
    // A short or long row is reported here together with its text, since lookups by column index
    // rely on equal lengths.
    EXPECT_EQ(row.size(), t.names.size()) << line;
    t.rows.push_back(std::move(row));
  }
  return t;
}

// The flat selection of the bundled preset with one band of the ten-band set
// switched on: a bell at 1 kHz, Q 1.
const std::vector<std::string> kBell = {
    "--preset", kDefaultPreset, "--select", "0,0", "--set", "IPEQ_ACTIVE=1", "--set", "BAND1_TYPE=0",
    "--set", "BAND1_FREQ=1000", "--set", "BAND1_GAIN=12", "--set", "BAND1_Q=1", "--set", "BAND1_ACTIVE=1"};

// The first list is copied, so constants such as kBell can be extended again and again without
// changing.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(Response, BellMeasuresItsGainAndAgreesWithItsDesign) {
  const RunResult r = run(concat({"response", "-o", path("bell.csv")}, kBell));
  ASSERT_EQ(r.status, 0) << r.err;
  const Table t = readCsv(path("bell.csv"));
  ASSERT_GE(t.names.size(), 4u);
  EXPECT_EQ(t.names[0], "frequency_hz");
  EXPECT_EQ(t.names[1], "left_db");
  EXPECT_EQ(t.names[2], "right_db");
  // rfind with start position 0 can match only at the beginning, which makes this a prefix test.
  for (size_t c = 3; c < t.names.size(); ++c) EXPECT_EQ(t.names[c].rfind("design_", 0), 0u) << t.names[c];

  // 20 Hz to 20 kHz, at least ten points per octave, rising.
  ASSERT_FALSE(t.rows.empty());
  EXPECT_DOUBLE_EQ(t.rows.front()[0], 20.0);
  EXPECT_DOUBLE_EQ(t.rows.back()[0], 20000.0);
  // From 20 Hz to 20 kHz is a ratio of 1000, or about 9.97 octaves; ten points each make 99.7, cut
  // to 99 rows at least.
  EXPECT_GE(t.rows.size(), static_cast<size_t>(10 * std::log2(1000.0)));
  for (size_t k = 1; k < t.rows.size(); ++k) EXPECT_GT(t.rows[k][0], t.rows[k - 1][0]);

  // Taking the difference of two rows cancels a gain that the whole chain adds at both
  // frequencies, leaving the bell's own height.
  EXPECT_NEAR(t.at("left_db", 1000) - t.at("left_db", 100), 12.0, 0.2);
  EXPECT_NEAR(t.at("right_db", 1000) - t.at("right_db", 100), 12.0, 0.2);

  // The design lies on the measurement but for the gain of the rest of the
  // chain, which is the same at every frequency.
  const size_t left = t.column("left_db"), design = t.column("design_eq");
  std::vector<double> offset;
  for (const auto& row : t.rows) offset.push_back(row[left] - row[design]);
  std::vector<double> sorted = offset;
  std::sort(sorted.begin(), sorted.end());
  // The median serves as the common offset because a few stray rows hardly move it; those rows
  // then fail the comparison below instead of shifting the reference.
  const double median = sorted[sorted.size() / 2];
  for (size_t k = 0; k < t.rows.size(); ++k)
    EXPECT_NEAR(offset[k], median, 0.1) << "at " << t.rows[k][0] << " Hz";
  // The design column carries no chain gain, so it is compared with 12 dB directly, without a
  // reference row.
  EXPECT_NEAR(t.at("design_eq10_band1", 1000), 12.0, 0.01);
  EXPECT_NEAR(t.at("design_eq", 20), 0.0, 0.05);
}

TEST_F(Response, FlatSelectionIsFlatAndInPhase) {
  const RunResult r =
      run({"response", "--preset", kDefaultPreset, "--select", "0,0", "--phase", "-o", path("flat.csv")});
  ASSERT_EQ(r.status, 0) << r.err;
  const Table t = readCsv(path("flat.csv"));
  // No equaliser set is on, so there is no design column.
  EXPECT_EQ(t.names, (std::vector<std::string>{"frequency_hz", "left_db", "right_db", "left_phase_deg",
                                                "right_phase_deg"}));
  // The left channel's level at 1 kHz is the reference for both channels, so a difference in level
  // between them fails as well.
  const double reference = t.at("left_db", 1000);
  for (const auto& row : t.rows) {
    // The extremes of the band are left out; the flatness and phase limits apply from 30 Hz to 16
    // kHz.
    if (row[0] < 30.0 || row[0] > 16000.0) continue;
    for (size_t c : {1, 2}) EXPECT_NEAR(row[c], reference, 0.5) << t.names[c] << " at " << row[0] << " Hz";
    // The look-ahead delay is taken out of the phase.
    for (size_t c : {3, 4}) EXPECT_NEAR(row[c], 0.0, 1.0) << t.names[c] << " at " << row[0] << " Hz";
  }
}

TEST_F(Response, CsvColumnsFollowTheCurvesAsked) {
  const std::vector<std::string> flat = {"--preset", kDefaultPreset, "--select", "0,0", "--points-per-octave",
                                         "10"};
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> names;
  };
  // The comparison case has to stay last: each pass overwrites c.csv, and the check after the loop
  // reads the file that the final pass left.
  const Case cases[] = {
      {{"--channels", "1"}, {"frequency_hz", "mono_db"}},
      {{"--level", "-30", "--level", "-10"},
       {"frequency_hz", "left_db_at_-30dbfs", "right_db_at_-30dbfs", "left_db_at_-10dbfs",
        "right_db_at_-10dbfs"}},
      // The comparison's dynamics need not settle for this.
      {{"--vs", "1,3", "--settle-max", "0.5"}, {"frequency_hz", "left_db", "right_db", "vs_left_db", "vs_right_db"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const RunResult r = run(concat(concat({"response", "-o", path("c.csv")}, flat), c.args));
    ASSERT_EQ(r.status, 0) << r.err;
    const Table t = readCsv(path("c.csv"));
    EXPECT_EQ(t.names, c.names);
  }
  // A comparison with another selection shows another curve.
  const Table vs = readCsv(path("c.csv"));
  double largest = 0.0;
  // Column 1 is the left curve and column 3 the compared left curve, as in the last case's names.
  for (const auto& row : vs.rows) largest = std::max(largest, std::fabs(row[1] - row[3]));
  EXPECT_GT(largest, 1.0);
}

TEST_F(Response, OutputDoesNotDependOnTheNumberOfThreads) {
  // A selection with dynamics, whose settling depends on what each effect
  // object ran before.
  const std::vector<std::string> args = {"response", "--preset", kDefaultPreset, "--select", "1,3",
                                         "--settle-max", "1", "--rate", "16000", "--phase"};
  ASSERT_EQ(run(concat(args, {"--jobs", "1", "-o", path("one.csv")})).status, 0);
  ASSERT_EQ(run(concat(args, {"--jobs", "5", "-o", path("five.csv")})).status, 0);
  // The files are compared byte for byte, so even a difference in the last printed digit fails.
  EXPECT_EQ(slurp(path("one.csv")), slurp(path("five.csv")));
}

// ---- pictures ------------------------------------------------------------------------

struct PngInfo {
  bool ok = false;
  unsigned width = 0, height = 0;
  std::string error;
};

// Decodes the whole image, so that a broken stream or checksum shows.
PngInfo readPng(const std::string& path) {
  PngInfo info;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) {
    info.error = "cannot open";
    return info;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop pi = png_create_info_struct(png);
  // setjmp first returns zero and the else branch decodes. If libpng then meets an error, it jumps
  // back here with a nonzero value and the first branch records the failure; both ways go on to
  // the cleanup below.
  if (setjmp(png_jmpbuf(png))) {
    info.ok = false;
    info.error = "libpng refused it";
  } else {
    png_init_io(png, f);
    png_read_png(png, pi, PNG_TRANSFORM_IDENTITY, nullptr);
    info.width = png_get_image_width(png, pi);
    info.height = png_get_image_height(png, pi);
    info.ok = true;
  }
  png_destroy_read_struct(&png, &pi, nullptr);
  fclose(f);
  return info;
}

struct SvgInfo {
  bool ok = false;
  std::string root, width, height, viewBox;
  std::string error;
};

SvgInfo readSvg(const std::string& path) {
  SvgInfo info;
  const std::string text = slurp(path);
  // With a namespace-aware parser and a space as separator, an element is reported as its
  // namespace URI, a space and its local name. An svg root without the namespace would therefore
  // not match what the test expects.
  XML_Parser p = XML_ParserCreateNS(nullptr, ' ');
  XML_SetUserData(p, &info);
  XML_SetStartElementHandler(p, [](void* data, const XML_Char* name, const XML_Char** attrs) {
    auto* s = static_cast<SvgInfo*>(data);
    // The first element to start is the root; later ones are ignored here, though the parser still
    // checks their syntax.
    if (!s->root.empty()) return;
    s->root = name;
    // Expat passes names and values alternately in one array that ends with a null pointer, hence
    // the step of two.
    for (int i = 0; attrs[i]; i += 2) {
      const std::string key = attrs[i];
      if (key == "width") s->width = attrs[i + 1];
      if (key == "height") s->height = attrs[i + 1];
      if (key == "viewBox") s->viewBox = attrs[i + 1];
    }
  });
  // The last argument marks this as the final piece of input, so an empty text or an unclosed
  // element counts as an error.
  info.ok = XML_Parse(p, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
  if (!info.ok) info.error = XML_ErrorString(XML_GetErrorCode(p));
  XML_ParserFree(p);
  return info;
}

TEST_F(Response, PicturesAreValidFilesOfTheRequestedSize) {
  const std::vector<std::string> quick = {"--points-per-octave", "10"};
  {
    const RunResult r = run(concat(concat({"response", "--size", "640x400", "--phase", "-o", path("r.png")},
                                          kBell),
                                   quick));
    ASSERT_EQ(r.status, 0) << r.err;
    const PngInfo png = readPng(path("r.png"));
    ASSERT_TRUE(png.ok) << png.error;
    EXPECT_EQ(png.width, 640u);
    EXPECT_EQ(png.height, 400u);
  }
  {
    const RunResult r = run(concat(concat({"response", "--size", "900x500", "--vs", "1,3", "--settle-max", "0.5", "-o", path("r.svg")},
                                          kBell),
                                   quick));
    ASSERT_EQ(r.status, 0) << r.err;
    const SvgInfo svg = readSvg(path("r.svg"));
    ASSERT_TRUE(svg.ok) << svg.error;
    EXPECT_EQ(svg.root, "http://www.w3.org/2000/svg svg");
    EXPECT_EQ(svg.viewBox, "0 0 900 500");
    // strtod stops at the first character that is not part of the number, so a unit after 900 does
    // not matter.
    EXPECT_EQ(std::strtod(svg.width.c_str(), nullptr), 900.0) << svg.width;
    EXPECT_EQ(std::strtod(svg.height.c_str(), nullptr), 500.0) << svg.height;
  }
}

// ---- bad input ---------------------------------------------------------------------------

TEST_F(Response, BadInputIsRefusedAndTheOutputKept) {
  const std::string out = path("kept.csv");
  {
    // The block closes the stream, so the old content is on disk before the tool first runs.
    std::ofstream f(out);
    f << "old\n";
  }
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"-o", path("r.txt")}, "must end in .png, .svg or .csv"},
      {{"--size", "10x10", "-o", out}, "malformed --size"},
      {{"--size", "wide", "-o", out}, "malformed --size"},
      {{"--level", "6", "-o", out}, "--level 6 is outside"},
      {{"--level", "nan", "-o", out}, "is outside"},
      {{"--level", "-20", "--level", "-20", "-o", out}, "given twice"},
      {{"--vs", "1,3", "-o", out}, "--vs needs --preset"},
      {{"--select", "1,3", "-o", out}, "--select needs --preset"},
      {{"--preset", path("missing.preset"), "-o", out}, "missing.preset"},
      {{"--preset", kDefaultPreset, "--vs-preset", out, "-o", out}, "kept.csv"},
      {{"--drive", "up", "-o", out}, "malformed --drive"},
      {{"--channels", "3", "-o", out}, "--channels must be 1 or 2"},
      {{"--jobs", "0", "-o", out}, "--jobs must be 1 to 1024"},
      {{"--set", "NO_SUCH=1", "-o", out}, "unknown parameter name"},
      {{"-o", path("no-such-dir/r.png")}, "cannot write"},
  };
  for (const Case& c : cases) {
    // The trace uses two arguments, so each case must have at least two.
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const RunResult r = run(concat({"response", "--points-per-octave", "10"}, c.args));
    EXPECT_NE(r.status, 0);
    // Exactly one newline means the refusal is a single line, with no usage text or second message
    // after it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("ovrix: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Checked after each case, so the trace names the option whose refusal touched the file.
    EXPECT_EQ(slurp(out), "old\n");
  }
  struct stat st;
  EXPECT_NE(stat(path("r.txt").c_str(), &st), 0);
}

TEST_F(Response, CsvGoesToStandardOutputWithDash) {
  const std::vector<std::string> args = {"response", "--preset", kDefaultPreset, "--select", "0,0",
                                         "--points-per-octave", "10"};
  ASSERT_EQ(run(concat(args, {"-o", path("r.csv")})).status, 0);
  const RunResult r = run(concat(args, {"-o", "-"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, slurp(path("r.csv")));
  // A standard output that takes nothing is an error, not a success.
  const RunResult full = run(concat(args, {"-o", "-"}), {}, "/dev/full");
  // The exact value 1 also rules out a child killed by a signal, which would give more than 128.
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find("ovrix: cannot write to standard output"), std::string::npos) << full.err;
}

TEST_F(Response, MissingPlotDriverIsOneErrorAndNoFile) {
  // plplot finds its drivers through this variable; an empty directory has
  // none, and without its device plplot would ask on standard input.
  const std::string none = path("no-drivers");
  mkdir(none.c_str(), 0755);
  for (const char* out : {"r.png", "r.svg"}) {
    const RunResult r = run({"response", "-o", path(out)}, {"PLPLOT_DRV_DIR=" + none});
    EXPECT_EQ(r.status, 1) << out;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("ovrix: ", 0), 0u) << r.err;
    struct stat st;
    // A failed run must not leave an empty or partial picture behind under the requested name.
    EXPECT_NE(stat(path(out).c_str(), &st), 0) << out;
  }
}

}  // namespace
