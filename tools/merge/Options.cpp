/*
 * Turns the command line into one TOptions value and words the messages for a command line it
 * refuses. ParseOptions registers the options with CLI11, which fills plain strings and lists;
 * only after the parse are these decoded, checked against each other and stored in the result. The
 * variable sources come last, in the order they were typed. Variable files are read at that point,
 * so the check that standard input has a single reader must stay ahead of it. The helpers above
 * ParseOptions lay out the help, convert or check one option's text, or find the option a mistyped
 * one may have meant.
 */
#include "Options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <sstream>
#include <stdexcept>

#include "Escapes.h"
#include "ToolError.h"
#include "Workers.h"

namespace qxtool {
namespace {

constexpr size_t kHelpWidth = 80;
// Descriptions start after this many characters, which leaves 80 - 28 = 52 for the words on each
// line.
constexpr size_t kHelpColumn = 28;

constexpr const char* kDescription =
    "Merges values into a text template. A field is a start delimiter, a name and an\n"
    "end delimiter (\"<<name>>\" by default); each is replaced by the value of the\n"
    "variable of that name, matched without regard to letter case. Bytes are copied\n"
    "as they are: no encoding is assumed or converted. The template is read from\n"
    "TEMPLATE (standard input when it is \"-\" or missing) and the result written to\n"
    "OUTPUT (standard output when \"-\" or missing).\n";

// Printed with the help, but not wrapped by THelpFormatter::make_option, so its line breaks are
// set by hand. The order of sources promised here rests on the loop over the parse order at the
// end of ParseOptions.
constexpr const char* kFooter = R"(Variables:
  --set, --vars, --vars-json, --vars-yaml, --env and --data are read in the
  order given; a later one overrides an earlier one for the same name (letter
  case aside): "--vars d.vars --env" lets the environment win, "--env --vars
  d.vars" the file. A --vars file follows dotenv rules: NAME=VALUE lines,
  "export " before a name ignored, blank lines and '#' comments skipped; an
  unquoted VALUE ends at the line end or a '#' after a blank, single quotes
  are literal, double quotes decode \n \r \t \" and \\. A file ending in
  .json (or given with --vars-json) is a JSON object, one ending in .yaml or
  .yml (or given with --vars-yaml) a YAML mapping: strings and numbers as
  written, true and false, null as the empty value, nested members as
  "server.host", array items as "name.0". Standard input, "-", may stand for
  one file (or the template) per command.

Batch mode:
  With --data FILE.csv (RFC 4180: commas, or the --csv-delimiter; fields in
  double quotes may hold it, quotes written twice and line breaks; the first
  record names the columns) the template is merged once per record, each
  column a variable. An -o PATTERN with a {column}, such as 'letters/{id}.txt'
  ({{ and }} are literal braces), names one file per record; any other -o (or
  "-") is one document that takes every record in turn, with the --separator
  between them. Every name is checked before anything is written: a value may
  not lead outside the pattern's folder (no '..' part, no absolute path, no
  symbolic link below it), may not be empty in a name part or hold a control
  character, two records may not name the same file, and none may name the
  template or the data file; columns may not differ only in letter case.
  Missing folders below the pattern's folder are created. The library keeps
  one variable table per process, so --jobs N forks N worker processes, each
  with its own copy of the library's state, and deals the records out among
  them. On the first failure the workers stop; the files of records already
  merged stay, and no file is ever left half-written.

Output:
  A file output is written to an unnamed new file in the same folder that
  takes its name only when the merge succeeds, so it may also be the template
  itself, and nothing is left behind however the tool ends; a hard link to
  the replaced file keeps the old content. When standard output is a pipe
  that closes early (as "| head" does), the tool ends quietly with status
  141. The progress bar (percent, bytes, rate, time left; records in batch
  mode; for a pipe of unknown size the bytes read and the rate) is drawn on
  standard error when it is a terminal, the output does not go to it, and the
  work takes over half a second.

Exit status:
  0    success
  1    a field has no value (--missing=error, or --check found one), or with
       either a field name looks like a typo or the delimiters like wrong ones
  2    the command line is wrong
  3    the template cannot be read
  4    an output cannot be created or written
  5    a --vars or --data file cannot be read or is malformed, or an output name
       is refused
  6    out of memory
  7    any other failure the library reports
  141  standard output was closed early
  128+N  stopped by signal N (SIGINT, SIGTERM, SIGHUP); the unfinished output is
       removed
)";

// Options in two columns, the descriptions wrapped to the help's width, and without CLI11's
// notes on which options need or exclude others: the text says so where it matters.
class THelpFormatter : public CLI::Formatter {
 public:
  // A flag takes no value and has type size 0, and TEMPLATE is given an empty type name; both are
  // shown by name alone.
  std::string make_option_opts(const CLI::Option* Option) const override {
    const std::string Type = Option->get_type_name();
    return Option->get_type_size() != 0 && !Type.empty() ? " " + Type : "";
  }

  // Column follows the length of the current output line, so that wrapping and padding need no
  // second look at the text. It starts at the width of the left part, names and type together.
  std::string make_option(const CLI::Option* Option, bool Positional) const override {
    const std::string Left = "  " + make_option_name(Option, Positional) + make_option_opts(Option);
    std::string Out = Left;
    size_t Column = Left.size();
    // At least two spaces must separate the columns. "  --env-only NAME[,NAME...]" has 27
    // characters, and 27 + 1 reaches 28, so its description starts on a line of its own; "
    // --start TEXT" has 14 and shares its line.
    if (Column + 1 >= kHelpColumn) {
      Out += "\n";
      Column = 0;
    }
    // Splitting at white space means that line breaks and runs of spaces inside a description do
    // not survive.
    std::istringstream Words(make_option_desc(Option));
    bool LineStart = true;
    for (std::string Word; Words >> Word;) {
      // The 1 is the space before the word. At the start of a line no break is made, so a word
      // longer than the 52 columns runs over the width instead of producing empty lines.
      if (!LineStart && Column + 1 + Word.size() > kHelpWidth) {
        Out += "\n";
        Column = 0;
        LineStart = true;
      }
      if (LineStart) {
        // The subtraction cannot wrap around: at a line start Column is either 0 or the length of
        // a left part, which the test above holds to 26 at most.
        Out.append(kHelpColumn - Column, ' ');
        Column = kHelpColumn;
      } else {
        Out += ' ';
        ++Column;
      }
      Out += Word;
      Column += Word.size();
      LineStart = false;
    }
    return Out + "\n";
  }
};

// Puts the option's name in front of the decoder's complaint. Just std::invalid_argument becomes a
// usage error; other exceptions pass through unchanged.
std::string Decoded(const std::string& Text, const char* Option) {
  try {
    return DecodeEscapes(Text);
  } catch (const std::invalid_argument& Bad) {
    throw TToolError(exUsage, std::string(Option) + ": " + Bad.what());
  }
}

// An empty delimiter is never found: the template would be copied unmerged, or cut at its
// first start delimiter, without a word.
std::string FieldDelimiter(const std::string& Text, const char* Option) {
  if (Text.empty()) throw TToolError(exUsage, std::string(Option) + ": a delimiter cannot be empty");
  return Decoded(Text, Option);
}

// Splits at the first '=', so the value may hold more of them: "A=b=c" sets A to "b=c". "A=" gives
// the empty value, while "=b" and "A" are refused.
TVar Assignment(const std::string& Text) {
  const auto Equals = Text.find('=');
  if (Equals == std::string::npos || Equals == 0)
    throw TToolError(exUsage, "--set: expected NAME=VALUE, not \"" + Shortened(Text) + "\"");
  return {Text.substr(0, Equals), Text.substr(Equals + 1)};
}

// The length is tested after decoding, so a typed \t, two characters, passes as one tab. It counts
// bytes: a character that takes several bytes in UTF-8 is refused. Quotes and line breaks are
// ruled out because they already have a meaning in CSV.
char CsvDelimiter(const std::string& Text) {
  const std::string Delimiter = Decoded(Text, "--csv-delimiter");
  if (Delimiter.size() != 1 || Delimiter == "\"" || Delimiter == "\r" || Delimiter == "\n")
    throw TToolError(exUsage, "--csv-delimiter: expected one character other than a quote or a "
                              "line break, not \"" + Shortened(Text) + "\"");
  return Delimiter.front();
}

// "A,B,,C" as its names, the empty ones left out.
std::vector<std::string> NameList(const std::string& Text) {
  std::vector<std::string> Names;
  // For "A,,C" From goes 0, 2, 3, 5: "A" is taken, the empty piece at 2 is skipped, and "C" runs
  // to the end because min turns "not found" into the size, 4. The step past it ends the loop, for
  // an empty text after one round.
  for (size_t From = 0; From <= Text.size();) {
    const size_t Comma = std::min(Text.find(',', From), Text.size());
    if (Comma > From) Names.push_back(Text.substr(From, Comma - From));
    From = Comma + 1;
  }
  return Names;
}

// An option given any number of times, one value each time, so that a template named after it
// is not taken for one more value.
CLI::Option* AddRepeatable(CLI::App& App, const char* Name, std::vector<std::string>& Values,
                           const char* Type, const char* Help) {
  // Values is bound by reference and filled during the parse, so it must live until then. One
  // value per occurrence is what lets ParseOptions pair the nth appearance of the option in the
  // parse order with element n of Values.
  return App.add_option(Name, Values, Help)
      ->type_name(Type)
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

// The edits (insertions, deletions, changes, swaps of neighbours) that turn A into B.
size_t EditDistance(std::string_view A, std::string_view B) {
  std::vector<std::vector<size_t>> D(A.size() + 1, std::vector<size_t>(B.size() + 1));
  for (size_t I = 0; I <= A.size(); ++I) D[I][0] = I;
  for (size_t J = 0; J <= B.size(); ++J) D[0][J] = J;
  for (size_t I = 1; I <= A.size(); ++I)
    for (size_t J = 1; J <= B.size(); ++J) {
      // The cheapest of deleting from A, inserting from B, and keeping or changing the last
      // character, where keeping costs nothing.
      D[I][J] = std::min({D[I - 1][J] + 1, D[I][J - 1] + 1, D[I - 1][J - 1] + (A[I - 1] != B[J - 1])});
      if (I > 1 && J > 1 && A[I - 1] == B[J - 2] && A[I - 2] == B[J - 1])
        D[I][J] = std::min(D[I][J], D[I - 2][J - 2] + 1);
    }
  return D[A.size()][B.size()];
}

// What other tools call the options that this one names differently.
constexpr std::pair<const char*, const char*> kHabits[] = {
    {"--var", "--set"},       {"--variable", "--set"},  {"--define", "--set"}, {"-D", "--set"},
    {"--env-file", "--vars"}, {"--dotenv", "--vars"},   {"--json", "--vars-json"},
    {"--yaml", "--vars-yaml"}, {"--csv", "--data"},     {"--dry-run", "--check"},
};

// "unknown option '--var'; did you mean --vars or --set?": the options fewest edits away (a
// prefix of a longer one counts the letters it lacks), then the one other tools use for it. A
// one-letter option is offered only in the other letter case.
std::string UnknownOption(const CLI::App& App, std::string Typed) {
  // An attached value is no part of the name: "--var=x" is looked up as "--var". Without '=' the
  // whole word stays.
  Typed = Typed.substr(0, Typed.find('='));
  const auto Folded = [](std::string Text) {
    for (char& C : Text) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    return Text;
  };
  // One edit for every four characters, dashes included, but at least one: 1 for "--var", 2 for a
  // word of eight to eleven characters.
  const size_t Allowed = std::max<size_t>(1, Typed.size() / 4);
  std::vector<std::pair<size_t, std::string>> Near;
  for (const CLI::Option* Option : App.get_options()) {
    std::vector<std::string> Names;
    for (const std::string& Long : Option->get_lnames()) Names.push_back("--" + Long);
    for (const std::string& Short : Option->get_snames()) Names.push_back("-" + Short);
    for (const std::string& Name : Names) {
      // Three measures. Up to two characters, just a difference in letter case counts, and
      // SIZE_MAX rules out the rest. A longer word that begins an option's name costs the letters
      // it lacks; the size must exceed 3, or "--" and one letter would match too many names. Other
      // words go by edit distance.
      const size_t Edits = Typed.size() <= 2 ? (Folded(Typed) == Folded(Name) ? 1 : SIZE_MAX)
                           : Typed.size() > 3 && Name.starts_with(Typed) ? Name.size() - Typed.size()
                                                                         : EditDistance(Typed, Name);
      // A prefix is a candidate however much is missing: "--sep" lacks 6 letters of "--separator"
      // but is still offered, though just 1 edit is allowed for its length.
      if (Edits <= Allowed || (Typed.size() > 3 && Name.starts_with(Typed))) Near.emplace_back(Edits, Name);
    }
  }
  // Only the nearest candidates are kept. For "--var", "--vars" is 1 away and "--vars-json" 6, so
  // the second is dropped. With no candidate Fewest stays SIZE_MAX and the loop below adds
  // nothing.
  size_t Fewest = SIZE_MAX;
  for (const auto& Candidate : Near) Fewest = std::min(Fewest, Candidate.first);
  std::vector<std::string> Offered;
  for (const auto& [Edits, Name] : Near)
    if (Edits == Fewest && Offered.size() < 3 && std::find(Offered.begin(), Offered.end(), Name) == Offered.end())
      Offered.push_back(Name);
  // Needs an exact match and comes after the limit of three, so the habitual name is offered even
  // when three near ones are. "--var" thus gets "--vars or --set".
  for (const auto& [Habit, Name] : kHabits)
    if (Typed == Habit && std::find(Offered.begin(), Offered.end(), Name) == Offered.end()) Offered.push_back(Name);
  std::string Message = "unknown option '" + Shortened(Typed) + "'";
  if (Offered.empty()) return Message + " (see --help)";
  Message += "; did you mean ";
  for (size_t I = 0; I < Offered.size(); ++I)
    Message += (I == 0 ? "" : I + 1 == Offered.size() ? " or " : ", ") + Offered[I];
  return Message + "?";
}

// A word of the command line that no option takes: an unknown option, or a second template.
std::string Unexpected(const CLI::App& App) {
  // Options are looked for first, since a stray word may just be the value meant for an unknown
  // option. A lone "-" is no option but stands for standard input, hence the size test.
  for (const std::string& Word : App.remaining())
    if (Word.size() > 1 && Word.front() == '-') return UnknownOption(App, Word);
  const std::vector<std::string> Words = App.remaining();
  return "unexpected argument '" + Shortened(Words.empty() ? std::string() : Words.front()) +
         "': one template at most (see --help)";
}

// A check of an option's text that says what it takes, in the words of the other messages.
CLI::Validator OneOf(std::vector<std::string> Choices) {
  // For CLI11 an empty result accepts the value and any other text is the error. The two empty
  // strings are the validator's description and name: a description would be added to the type
  // name in the help. Choices is captured by copy because the validator outlives this call.
  return CLI::Validator(
      [Choices](std::string& Value) -> std::string {
        if (std::find(Choices.begin(), Choices.end(), Value) != Choices.end()) return {};
        std::string Listed;
        for (size_t I = 0; I < Choices.size(); ++I)
          Listed += (I == 0 ? "" : I + 1 == Choices.size() ? " or " : ", ") + Choices[I];
        return "expected " + Listed + ", not '" + Shortened(Value) + "'";
      },
      "", "");
}

CLI::Validator Between(int Low, int High) {
  return CLI::Validator(
      [Low, High](std::string& Value) -> std::string {
        // At most nine digits, so stoi cannot overflow: 999999999 still fits in an int of 32 bits.
        // Signs, blanks and an empty text fail here, before stoi could throw on them.
        const bool Digits = !Value.empty() && Value.size() < 10 &&
                            Value.find_first_not_of("0123456789") == std::string::npos;
        if (Digits && std::stoi(Value) >= Low && std::stoi(Value) <= High) return {};
        return "expected a number from " + std::to_string(Low) + " to " + std::to_string(High) +
               ", not '" + Shortened(Value) + "'";
      },
      "", "");
}

}  // namespace

// Returns nothing when the help or the version was asked for and has been printed; the caller then
// has no merge to run. A command line that cannot be accepted is thrown as TToolError with
// exUsage.
std::optional<TOptions> ParseOptions(int Argc, char** Argv) {
  TOptions Options;
  CLI::App App(kDescription, "qelsorbx-merge");
  App.footer(kFooter);
  App.formatter(std::make_shared<THelpFormatter>());

  // Seeded with the settings' own defaults, so that a delimiter not given goes through the same
  // decoding and checks below as one that is.
  std::string Start = Options.Settings.StartDelim, End = Options.Settings.EndDelim;
  std::vector<std::string> Sets, VarFiles, JsonFiles, YamlFiles, EnvPrefixes, EnvLists;
  // The default must be one of the three words that --missing accepts, as it is mapped to TMissing
  // after the parse like a typed one.
  std::string Missing = "empty", Delimiter, Separator;
  bool Progress = false, NoProgress = false, Env = false;

  App.add_option("TEMPLATE", Options.Template, "Template file, or - for standard input (default)")
      ->type_name("");
  // The pointer is kept for options that are later counted, tied to others or recognized in the
  // parse order. App owns the option, so the pointer is good only as long as App is.
  auto* Output = App.add_option("-o,--output", Options.Output,
                                "Output file, or - for standard output (default); with --data a "
                                "pattern such as 'letters/{id}.txt', or one document");
  Output->type_name("OUTPUT");
  App.add_option("--start", Start, "Start delimiter, with C-style escapes (default <<)")
      ->type_name("TEXT");
  App.add_option("--end", End, "End delimiter, with C-style escapes (default >>)")
      ->type_name("TEXT");
  auto* Set = AddRepeatable(App, "-s,--set", Sets, "NAME=VALUE", "Set a variable (repeatable)");
  auto* Vars = AddRepeatable(App, "--vars", VarFiles, "FILE",
                             "Read variables from a NAME=VALUE, .json, .yaml or .yml file, or - "
                             "for standard input (repeatable)");
  auto* Json = AddRepeatable(App, "--vars-json", JsonFiles, "FILE",
                             "Read variables from a JSON file of any name (repeatable)");
  auto* Yaml = AddRepeatable(App, "--vars-yaml", YamlFiles, "FILE",
                             "Read variables from a YAML file of any name (repeatable)");
  auto* EnvFlag = App.add_flag("--env", Env,
                               "Take the environment's variables, in turn with the other sources");
  auto* EnvPrefix = AddRepeatable(App, "--env-prefix", EnvPrefixes, "PREFIX",
                                  "Take the environment's variables whose names begin with PREFIX, "
                                  "named without it (repeatable)");
  auto* EnvOnly = AddRepeatable(App, "--env-only", EnvLists, "NAME[,NAME...]",
                                "Take only these variables of the environment (repeatable)");
  App.add_option("--missing", Missing,
                 "A field without a value: empty (default) writes nothing, keep writes the field "
                 "as it stands, error stops with status 1 and leaves no output file")
      ->type_name("empty|keep|error")
      ->check(OneOf({"empty", "keep", "error"}));
  App.add_flag("--trim", Options.Settings.Trim,
               "White space around a name inside the delimiters is not part of it: "
               "'{{ name }}' is the field name");
  auto* List = App.add_flag("-l,--list-fields", Options.ListFields,
                            "Print the template's field names in order of first use, one a line, "
                            "and write no output");
  auto* Check = App.add_flag("--check", Options.Check,
                             "Write nothing; name on standard error every field without a value "
                             "(of every record with --data) and exit 1 if there is one");
  auto* Data = App.add_option("-d,--data", Options.DataFile,
                              "Merge once per record of this CSV file, or - for standard input "
                              "(see Batch mode)")
                   ->type_name("FILE.csv");
  auto* CsvDelim = App.add_option("--csv-delimiter", Delimiter,
                                  "The --data file's field separator instead of ',': ';', or '\\t' "
                                  "for a tab")
                       ->type_name("CHAR");
  auto* Sep = App.add_option("--separator", Separator,
                             "With --data and one document: TEXT, with C-style escapes such as "
                             "\\f, goes between records")
                  ->type_name("TEXT");
  auto* Jobs = App.add_option("-j,--jobs", Options.Jobs,
                              "With --data: merge N records at a time, in N worker processes")
                   ->type_name("N")
                   ->check(Between(1, 256));
  auto* ShowProgress = App.add_flag("--progress", Progress, "Always draw the progress bar");
  auto* HideProgress = App.add_flag("--no-progress", NoProgress, "Never draw the progress bar");
  App.add_flag("-q,--quiet", Options.Quiet, "Print no warnings or notices, only errors");
  App.set_version_flag("-V,--version", std::string("qelsorbx-merge ") + QX_TOOL_VERSION,
                       "Print the version and exit");
  App.set_help_flag("-h,--help", "Print this help and exit");
  // CLI11 makes an exclusion mutual, so one call covers both directions. needs() works one way:
  // --jobs requires --data, but --data stands without it. The help shows none of these ties, as
  // THelpFormatter leaves them out, so the descriptions must mention them.
  ShowProgress->excludes(HideProgress);
  List->excludes(Output)->excludes(Data)->excludes(Check);
  Jobs->needs(Data);
  CsvDelim->needs(Data);
  Sep->needs(Data);

  try {
    // Help, version and leftover words arrive as exceptions derived from CLI::ParseError, so the
    // handler for ParseError must stay last or it would turn a request for help into a usage
    // error.
    App.parse(Argc, Argv);
  } catch (const CLI::CallForHelp& Help) {
    // Despite its name, exit() does not end the process: it prints the text and returns a status,
    // which is not needed here.
    App.exit(Help);
    return std::nullopt;
  } catch (const CLI::CallForVersion& Version) {
    App.exit(Version);
    return std::nullopt;
  } catch (const CLI::ExtrasError&) {
    // The words that CLI11 could not place remain in App after the throw, and Unexpected picks the
    // one to name.
    throw TToolError(exUsage, Unexpected(App));
  } catch (const CLI::ParseError& Bad) {
    throw TToolError(exUsage, std::string(Bad.what()) + " (see --help)");
  }

  // An empty name, as from an unset shell variable, would silently mean no batch or no file.
  if (Data->count() > 0 && Options.DataFile.empty()) throw TToolError(exUsage, "--data: the file name is empty");
  // count() is 0 for an option left out, which passes; only one given with an empty value is
  // refused.
  if (Output->count() > 0 && Options.Output.empty()) throw TToolError(exUsage, "--output: the file name is empty");
  Options.Settings.StartDelim = FieldDelimiter(Start, "--start");
  Options.Settings.EndDelim = FieldDelimiter(End, "--end");
  // The check on --missing has already refused other words, so what is neither "keep" nor "error"
  // can only be "empty".
  Options.Settings.Missing = Missing == "keep"    ? TMissing::Keep
                             : Missing == "error" ? TMissing::Error
                                                  : TMissing::Empty;
  Options.Progress = Progress     ? TProgressMode::Always
                     : NoProgress ? TProgressMode::Never
                                  : TProgressMode::Auto;
  // The count catches an option given with an empty value, which CsvDelimiter then refuses as not
  // one character. When the option is left out, Options.CsvDelimiter keeps its default.
  if (!Delimiter.empty() || CsvDelim->count() > 0) Options.CsvDelimiter = CsvDelimiter(Delimiter);
  Options.Separator = Decoded(Separator, "--separator");
  // One job needs no worker process, so the system's ability to provide them matters only above 1.
  // A null reason means that they are available.
  if (Options.Jobs > 1)
    if (const char* Why = NoWorkersReason()) throw TToolError(exUsage, Why);

  // Standard input can be read once; whoever names it second is refused before anything is read.
  std::vector<std::string> Readers;
  // Each use is listed, so the same option twice counts twice. "--vars - --data - t.txt" lists
  // "--vars -" and "--data -" and is refused by those names.
  if (Options.Template == "-") Readers.push_back("the template");
  // Spelling out std::pair for the first element settles the type of the list, which the other two
  // elements take over.
  for (const auto& [Name, Files] : {std::pair{"--vars", &VarFiles}, {"--vars-json", &JsonFiles},
                                    {"--vars-yaml", &YamlFiles}})
    for (const std::string& File : *Files)
      if (File == "-") Readers.push_back(std::string(Name) + " -");
  if (Options.DataFile == "-") Readers.push_back("--data -");
  if (Readers.size() > 1)
    throw TToolError(exUsage, "standard input can be read only once, not by both " + Readers[0] +
                                  " and " + Readers[1] +
                                  (Options.Template == "-" ? " (name the template as a file)" : ""));

  // CLI11 keeps each option's values apart; the parse order puts them back in sequence.
  std::map<const CLI::Option*, size_t> Taken;
  for (const CLI::Option* Option : App.parse_order()) {
    // Counts the earlier appearances of this option, starting from 0. In "--set A=1 --vars f --set
    // B=2" the indexes are 0, 0 and 1, which gives A=1, the file f, then B=2. Options that supply
    // no variables are counted too but match no branch.
    const size_t Index = Taken[Option]++;
    if (Option == Set) {
      Options.Sources.push_back({TSourceKind::Vars, {Assignment(Sets.at(Index))}});
    } else if (Option == Vars) {
      Options.Sources.push_back({TSourceKind::Vars, ReadVarFile(VarFiles.at(Index), TVarFormat::ByName), VarFiles.at(Index)});
    } else if (Option == Json) {
      Options.Sources.push_back({TSourceKind::Vars, ReadVarFile(JsonFiles.at(Index), TVarFormat::Json), JsonFiles.at(Index)});
    } else if (Option == Yaml) {
      Options.Sources.push_back({TSourceKind::Vars, ReadVarFile(YamlFiles.at(Index), TVarFormat::Yaml), YamlFiles.at(Index)});
    } else if (Option == EnvFlag) {
      // Only the place among the sources is recorded, with an empty list. The prefix and name
      // forms below look up their variables at once and become ordinary Vars sources.
      Options.Sources.push_back({TSourceKind::Env, {}});
    } else if (Option == EnvPrefix) {
      // Every name begins with the empty prefix, so it would quietly mean the whole environment.
      if (EnvPrefixes.at(Index).empty()) throw TToolError(exUsage, "--env-prefix: the prefix is empty (use --env)");
      Options.Sources.push_back({TSourceKind::Vars, EnvironmentByPrefix(EnvPrefixes.at(Index))});
    } else if (Option == EnvOnly) {
      Options.Sources.push_back({TSourceKind::Vars, EnvironmentByName(NameList(EnvLists.at(Index)))});
    } else if (Option == Data && Index == 0) {
      // Marks where the columns of a record rank among the other sources; the records themselves
      // are not read here. The index test allows one such mark at most.
      Options.Sources.push_back({TSourceKind::Data, {}});
    }
  }
  return Options;
}

}  // namespace qxtool
