#include "Options.h"

#include <CLI/CLI.hpp>
#include <map>
#include <stdexcept>

#include "Escapes.h"
#include "ToolError.h"

namespace qxtool {
namespace {

constexpr const char* kDescription =
    "Merges values into a text template. A field is a start delimiter, a name and an end\n"
    "delimiter (\"<<name>>\" by default); each is replaced by the value of the variable of that\n"
    "name, matched without regard to letter case. Bytes are copied as they are: no encoding is\n"
    "assumed or converted. The template is read from TEMPLATE (standard input when it is \"-\"\n"
    "or missing) and the result written to OUTPUT (standard output when \"-\" or missing).\n";

constexpr const char* kFooter = R"(Variables:
  --set, --vars, --vars-json and --data are read in the order given; a later one overrides an
  earlier one for the same name (letter case aside). A --vars file holds NAME=VALUE lines,
  with blank lines and lines starting with '#' skipped; blanks around NAME and VALUE are
  dropped, and a VALUE in double quotes keeps its blanks and decodes C-style escapes. A file
  ending in .json, or given with --vars-json, is a JSON object whose members are strings.
  With --env, names that no variable has are looked up in the environment (exact case)
  before --missing applies.

Batch mode:
  With --data FILE.csv (RFC 4180: commas, fields in double quotes may hold commas, quotes
  written twice and line breaks; the first record names the columns) the template is merged
  once per record, each column a variable, into the file that -o PATTERN names, such as
  'letters/{id}.txt' ({{ and }} are literal braces). Every name is checked before anything is
  written: a value may not lead outside the pattern's folder (no '..' part, no absolute path,
  no symbolic link out of it), and two records may not name the same file. Missing folders
  below the pattern's folder are created. The library keeps one variable table per process,
  so --jobs N forks N worker processes, each with its own copy of the library's state, and
  deals the records out among them. On the first failure the workers stop; the files of
  records already merged stay, and no file is ever left half-written.

Output:
  A file output is written to a temporary file in the same folder and moved into place only
  when the merge succeeds, so it may also be the template itself. The progress bar (percent,
  bytes, rate, time left; records in batch mode) is drawn on standard error when it is a
  terminal, the output does not go to it, and the work takes over half a second.

Exit status:
  0  success
  1  a field has no value and --missing=error is given
  2  the command line is wrong
  3  the template cannot be read
  4  an output cannot be created or written
  5  a --vars or --data file cannot be read or is malformed, or an output name is refused
  6  out of memory
  7  any other failure the library reports
  128+N  stopped by signal N (SIGINT, SIGTERM, SIGHUP); the unfinished output is removed
)";

std::string Decoded(const std::string& Text, const char* Option) {
  try {
    return DecodeEscapes(Text);
  } catch (const std::invalid_argument& Bad) {
    throw TToolError(exUsage, std::string(Option) + ": " + Bad.what());
  }
}

TVar Assignment(const std::string& Text) {
  const auto Equals = Text.find('=');
  if (Equals == std::string::npos || Equals == 0)
    throw TToolError(exUsage, "--set expects NAME=VALUE, not \"" + Text + "\"");
  return {Text.substr(0, Equals), Text.substr(Equals + 1)};
}

// An option given any number of times, one value each time, so that a template named after it
// is not taken for one more value.
CLI::Option* AddRepeatable(CLI::App& App, const char* Name, std::vector<std::string>& Values,
                           const char* Type, const char* Help) {
  return App.add_option(Name, Values, Help)
      ->type_name(Type)
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

}  // namespace

std::optional<TOptions> ParseOptions(int Argc, char** Argv) {
  TOptions Options;
  CLI::App App(kDescription, "qelsorbx-merge");
  App.footer(kFooter);
  App.get_formatter()->column_width(30);

  std::string Start = Options.Settings.StartDelim, End = Options.Settings.EndDelim;
  std::vector<std::string> Sets, VarFiles, JsonFiles;
  std::string Missing = "empty";
  bool Progress = false, NoProgress = false;

  App.add_option("TEMPLATE", Options.Template, "Template file, or - for standard input (default)")
      ->type_name("");
  auto* Output = App.add_option("-o,--output", Options.Output,
                                "Output file, or - for standard output (default); with --data a "
                                "pattern such as 'letters/{id}.txt'");
  Output->type_name("OUTPUT");
  App.add_option("--start", Start, "Start delimiter, with C-style escapes (default <<)")
      ->type_name("TEXT");
  App.add_option("--end", End, "End delimiter, with C-style escapes (default >>)")
      ->type_name("TEXT");
  auto* Set = AddRepeatable(App, "-s,--set", Sets, "NAME=VALUE", "Set a variable (repeatable)");
  auto* Vars = AddRepeatable(App, "--vars", VarFiles, "FILE",
                             "Read variables from a NAME=VALUE or .json file (repeatable)");
  auto* Json = AddRepeatable(App, "--vars-json", JsonFiles, "FILE",
                             "Read variables from a JSON file of any name (repeatable)");
  App.add_flag("--env", Options.Settings.Env, "Look up names no variable has in the environment");
  App.add_option("--missing", Missing,
                 "A field without a value: empty (default) writes nothing, keep writes the field "
                 "as it stands, error stops with status 1 and leaves no output file")
      ->type_name("empty|keep|error")
      ->check(CLI::IsMember({"empty", "keep", "error"}));
  auto* List = App.add_flag("-l,--list-fields", Options.ListFields,
                            "Print the template's field names in order of first use, one a line, "
                            "and write no output");
  auto* Data = App.add_option("-d,--data", Options.DataFile,
                              "Merge once per record of this CSV file (see Batch mode)")
                   ->type_name("FILE.csv");
  auto* Jobs = App.add_option("-j,--jobs", Options.Jobs,
                              "With --data: merge N records at a time, in N worker processes")
                   ->type_name("N")
                   ->check(CLI::Range(1, 256));
  auto* ShowProgress = App.add_flag("--progress", Progress, "Always draw the progress bar");
  auto* HideProgress = App.add_flag("--no-progress", NoProgress, "Never draw the progress bar");
  App.set_version_flag("--version", std::string("qelsorbx-merge ") + QX_TOOL_VERSION);
  ShowProgress->excludes(HideProgress);
  List->excludes(Output)->excludes(Data);
  Jobs->needs(Data);
  Data->needs(Output);

  try {
    App.parse(Argc, Argv);
  } catch (const CLI::CallForHelp& Help) {
    App.exit(Help);
    return std::nullopt;
  } catch (const CLI::CallForVersion& Version) {
    App.exit(Version);
    return std::nullopt;
  } catch (const CLI::ParseError& Bad) {
    throw TToolError(exUsage, std::string(Bad.what()) + " (see --help)");
  }

  Options.Settings.StartDelim = Decoded(Start, "--start");
  Options.Settings.EndDelim = Decoded(End, "--end");
  Options.Settings.Missing = Missing == "keep"    ? TMissing::Keep
                             : Missing == "error" ? TMissing::Error
                                                  : TMissing::Empty;
  Options.Progress = Progress     ? TProgressMode::Always
                     : NoProgress ? TProgressMode::Never
                                  : TProgressMode::Auto;

  // CLI11 keeps each option's values apart; the parse order puts them back in sequence.
  std::map<const CLI::Option*, size_t> Taken;
  for (const CLI::Option* Option : App.parse_order()) {
    const size_t Index = Taken[Option]++;
    if (Option == Set) {
      Options.Sources.push_back({false, {Assignment(Sets.at(Index))}});
    } else if (Option == Vars) {
      Options.Sources.push_back({false, ReadVarFile(VarFiles.at(Index), false)});
    } else if (Option == Json) {
      Options.Sources.push_back({false, ReadVarFile(JsonFiles.at(Index), true)});
    } else if (Option == Data && Index == 0) {
      Options.Sources.push_back({true, {}});
    }
  }
  return Options;
}

}  // namespace qxtool
