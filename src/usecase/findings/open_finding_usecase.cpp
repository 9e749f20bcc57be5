#include "usecase/findings/open_finding_usecase.h"

#include <cctype>
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json_locate.h"
#include "common/utf8.h"
#include "platform/path_within.h"
#include "platform/paths.h"
#include "platform/vscode_launcher.h"

// How an opening goes. On the caller's thread: the path checks (as text, then
// with links resolved), the search for "code", and when there is none the
// check that the file is a document and the default application, whose own
// call returns at once. On a thread of the use case's: reading the file for
// the place (common/json_locate.h: lines and UTF-16 columns, as VS Code
// counts them) and the editor's run. That run has no time limit: VS Code's
// command line may start the editor itself within the run's process group or
// Job object, and ending those at a deadline would end the editor. LocateAll
// (a copy's places) takes the same checks and the same reading, a file at a
// time, each parsed once for all the paths into it.
namespace usecase::findings {

namespace {

constexpr char kOutsidePackage[] = "Файл вне пакета: ";
constexpr char kNotFound[] = "Файл не найден: ";
constexpr char kCannotOpen[] = "Не удалось открыть файл: ";
constexpr char kEditorFailed[] = "Не удалось открыть редактор: ";
constexpr char kProgram[] = "Файл не открыт, это программа: ";

// What the desktop's default application may be handed: documents it shows
// as they are. Anything else (a program, a script, a shortcut, a help file,
// an installer, or a type this list does not know) opens in the editor or not
// at all: a finding (the configurator's output) must never make the tool
// start a program. JavaScript is left out: Windows runs a .js file, and Node
// may be made the handler of .mjs and .cjs.
bool IsDocument(std::string_view path) {
  static constexpr std::string_view kShown[] = {
      ".json", ".jsonc", ".json5", ".ts", ".tsx", ".mts",  ".cts", ".yaml",
      ".yml",  ".xml",   ".xsd",   ".md", ".txt", ".text", ".log", ".markdown",
  };
  const std::size_t slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Windows drops dots and spaces at the end of a name: "x.exe." runs x.exe.
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  // A colon names an NTFS stream of another file ("x.exe:a.json").
  if (name.find(':') != std::string_view::npos) return false;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext(name.substr(dot));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view shown : kShown) {
    if (ext == shown) return true;
  }
  return false;
}

// A larger file opens at its start: finding the place would hold the file in
// memory and the launch back for long.
constexpr std::uint64_t kMaxLocatedSize = std::uint64_t{64} << 20;
// What of a failed editor's own output goes to standard error beside the
// failure: its last words, which say why.
constexpr std::size_t kOutputShownBytes = 4096;

// The file a finding names, once it is known to lie inside the package.
struct Target {
  std::string file;      // absolute, as the package path names it: what the editor opens
  std::string realFile;  // with every link resolved: what is read
  std::uint64_t size = 0;
};

struct Resolved {
  std::optional<Target> target;
  std::string refusal;  // the status text when there is no target
};

Resolved Refuse(const char* what, const std::string& detail) {
  return {std::nullopt, what + detail};
}

// The real path of `path`, or the refusal its failure gives.
Resolved RealPathOf(platform::Env& env, const std::string& path, const std::string& shown,
                    std::string* real) {
  common::Result<std::string> got = env.RealPath(path);
  if (got.err) {
    if (got.err.Is(platform::ErrNotExist())) return Refuse(kNotFound, shown);
    return Refuse(kCannotOpen, got.err.Text());
  }
  *real = std::move(got.value);
  return {};
}

// The finding's file inside the package at `packagePath`. Its path is first
// checked as text, so nothing outside the package is even looked at, then
// with every link resolved, so a link inside cannot lead out.
Resolved Resolve(platform::Env& env, const std::string& resourcePath,
                 const std::string& packagePath) {
  if (resourcePath.empty()) return Refuse(kNotFound, resourcePath);
  common::Result<std::string> cwd = env.WorkingDirectory();
  if (cwd.err) return Refuse(kCannotOpen, cwd.err.Text());
  const std::string package = platform::MakeAbsolute(packagePath, cwd.value);
  const std::string file = platform::MakeAbsolute(resourcePath, package);
  if (!platform::IsWithinDirectory(file, package)) return Refuse(kOutsidePackage, resourcePath);

  std::string realPackage;
  std::string realFile;
  if (Resolved r = RealPathOf(env, package, resourcePath, &realPackage); !r.refusal.empty()) {
    return r;
  }
  if (Resolved r = RealPathOf(env, file, resourcePath, &realFile); !r.refusal.empty()) return r;
  if (!platform::IsWithinDirectory(realFile, realPackage)) {
    return Refuse(kOutsidePackage, resourcePath);
  }
  // The package directory itself, or a directory in it, is no file to open.
  const platform::StatResult st = env.Stat(realFile);
  if (st.err) {
    if (st.err.Is(platform::ErrNotExist())) return Refuse(kNotFound, resourcePath);
    return Refuse(kCannotOpen, st.err.Text());
  }
  if (st.status.kind != platform::EntryKind::kFile) return Refuse(kNotFound, resourcePath);
  return {Target{file, realFile, st.status.size}, {}};
}

// The file's text for finding places in it; none when it is too large or
// cannot be read.
std::optional<std::string> TextOf(platform::Env& env, const Target& target) {
  if (target.size > kMaxLocatedSize) return std::nullopt;
  // Followed: the real path holds no link, and refusing reparse points would
  // refuse OneDrive's files, which carry one.
  common::Result<std::string> text = env.ReadFile(target.realFile, /*followLinks=*/true);
  if (text.err || text.value.size() > kMaxLocatedSize) return std::nullopt;
  return std::move(text.value);
}

// Where the value `jsonPath` names lies in the file; none when the file is no
// JSON, holds no such value or cannot be read.
std::optional<common::JsonPosition> PositionIn(platform::Env& env, const Target& target,
                                               const std::string& jsonPath) {
  if (jsonPath.empty()) return std::nullopt;
  const std::optional<std::string> text = TextOf(env, target);
  if (!text) return std::nullopt;
  return common::LocateJsonValue(*text, jsonPath);
}

std::string PlaceIn(platform::Env& env, const Target& target, const std::string& jsonPath) {
  const std::optional<common::JsonPosition> at = PositionIn(env, target, jsonPath);
  if (!at) return {};
  // Built in steps: GCC 12 warns wrongly (-Wrestrict) on the chain of +.
  std::string place = ":";
  place += std::to_string(at->line);
  place += ':';
  place += std::to_string(at->column);
  return place;
}

bool EndsWithFold(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  s.remove_prefix(s.size() - suffix.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// How the editor found at `code` is started with `editorArgs`. VS Code's
// code.cmd on Windows is read and the Code.exe it names started directly
// (vscode_launcher.h); a .cmd of another shape goes through the runner's
// cmd.exe route, which refuses a file path holding & ^ ( ) ! % or a quote.
platform::ProcessSpec EditorRun(platform::Env& env, const std::string& code,
                                std::vector<std::string> editorArgs) {
  platform::ProcessSpec run;
  run.program = code;
  if (EndsWithFold(code, ".cmd")) {
    const common::Result<std::string> text = env.ReadFile(code, /*followLinks=*/true);
    const std::optional<platform::VsCodeLauncher> launcher =
        text.err ? std::nullopt : platform::ParseVsCodeLauncher(text.value);
    if (launcher) {
      run.program = platform::VsCodeLauncherPath(launcher->program, code);
      for (const std::string& a : launcher->args) {
        run.args.push_back(platform::VsCodeLauncherPath(a, code));
      }
      run.env = launcher->env;
    }
  }
  run.args.insert(run.args.end(), std::make_move_iterator(editorArgs.begin()),
                  std::make_move_iterator(editorArgs.end()));
  return run;
}

// The last bytes of a child's output, cut at a character, without the
// surrounding white space.
std::string OutputTail(const std::string& output) {
  std::string_view tail = output;
  if (tail.size() > kOutputShownBytes) {
    tail.remove_prefix(tail.size() - kOutputShownBytes);
    while (!tail.empty() && (static_cast<unsigned char>(tail.front()) & 0xC0) == 0x80) {
      tail.remove_prefix(1);
    }
  }
  return common::TrimSpace(tail);
}

// A failure goes to the status bar and, with what the editor said, to the
// process's standard error (as the platform layer routes it to a console),
// never to the window's log, which is the package's.
void Tell(const OpenFindingUseCase::Report& report, const std::string& text,
          const std::string& detail) {
  std::string line = "kv-workspace: " + text + "\n";
  if (!detail.empty()) line += detail + "\n";
  std::cerr << line << std::flush;
  if (report) report(text);
}

}  // namespace

OpenFindingUseCase::OpenFindingUseCase(platform::Env& env) : env_(env) {}

OpenFindingUseCase::~OpenFindingUseCase() = default;

std::string OpenFindingUseCase::Open(const sync::ValidationError& finding,
                                     const std::string& packageRoot, const OpenDefault& openDefault,
                                     Report report) {
  Resolved resolved = Resolve(env_, finding.ResourcePath, packageRoot);
  if (!resolved.target) return resolved.refusal;
  Target target = std::move(*resolved.target);

  common::Result<std::string> code = env_.LookPath("code");
  if (code.err) {
    // The name handed over and the file it leads to: a link named as a
    // document may lead to a program.
    if (!IsDocument(target.file) || !IsDocument(target.realFile)) {
      return kProgram + finding.ResourcePath;
    }
    if (openDefault) {
      openDefault(target.file, [report](const std::string& failure) { Tell(report, failure, {}); });
    }
    return {};
  }
  platform::Env& env = env_;
  launches_.Spawn([&env, target = std::move(target), jsonPath = finding.Path,
                   code = std::move(code.value), report = std::move(report)] {
    const std::string place = PlaceIn(env, target, jsonPath);
    std::vector<std::string> args;
    if (place.empty()) {
      args = {target.file};
    } else {
      args = {"--goto", target.file + place};
    }
    const platform::ProcessOutcome outcome = env.Run(EditorRun(env, code, std::move(args)));
    if (outcome.err) Tell(report, kEditorFailed + outcome.err.Text(), OutputTail(outcome.output));
  });
  return {};
}

std::vector<std::optional<common::JsonPosition>> OpenFindingUseCase::LocateAll(
    const std::vector<const sync::ValidationError*>& findings, const std::string& packageRoot) {
  std::vector<std::optional<common::JsonPosition>> places(findings.size());
  // The findings by the file they lead to (two names may lead to one), each
  // name resolved once.
  struct InFile {
    Target target;
    std::vector<std::size_t> findings;
  };
  std::map<std::string, std::optional<std::string>> realFiles;  // by resourcePath
  std::map<std::string, InFile> files;                          // by real path
  for (std::size_t i = 0; i < findings.size(); ++i) {
    const sync::ValidationError& f = *findings[i];
    if (f.Path.empty()) continue;
    auto [name, fresh] = realFiles.try_emplace(f.ResourcePath);
    if (fresh) {
      Resolved resolved = Resolve(env_, f.ResourcePath, packageRoot);
      if (resolved.target) {
        name->second = resolved.target->realFile;
        files.try_emplace(*name->second, InFile{std::move(*resolved.target), {}});
      }
    }
    if (name->second) files.at(*name->second).findings.push_back(i);
  }
  for (const auto& [real, file] : files) {
    const std::optional<std::string> text = TextOf(env_, file.target);
    if (!text) continue;
    std::vector<std::string_view> paths;
    paths.reserve(file.findings.size());
    for (std::size_t i : file.findings) paths.push_back(findings[i]->Path);
    std::vector<std::optional<common::JsonPosition>> found = common::LocateJsonValues(*text, paths);
    for (std::size_t k = 0; k < file.findings.size(); ++k) {
      places[file.findings[k]] = found[k];
    }
  }
  return places;
}

}  // namespace usecase::findings
