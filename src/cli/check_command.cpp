/*
 * Carries one check from its settings to an exit status. RunCheck builds a Check, whose Run
 * resolves the format and settings, passes the start-up probe, takes the package lock, checks the
 * package, executes one pass and fills report_ on the way, so that Report can write it from
 * whichever step ended the run. The use cases start their children through CheckEnv, which
 * registers each child's control with CheckInterrupt; a Trigger from another thread kills them,
 * and Run then notices it after the probe, the package check and the pass. The password is kept in
 * secret_ so that failure texts can be masked before they are stored or printed.
 */
#include "cli/check_command.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "build_settings.h"
#include "cli/check_report.h"
#include "cli/report_formats.h"
#include "common/mask.h"
#include "config/sync_config_provider.h"
#include "config/work_dir.h"
#include "event/event.h"
#include "platform/path_within.h"
#include "platform/paths.h"
#include "ui/start_gate.h"
#include "ui/validation_status.h"
#include "usecase/deps/deps_usecase.h"
#include "usecase/findings/open_finding_usecase.h"
#include "usecase/lock/package_lock.h"
#include "usecase/sync/sync_usecase.h"

namespace cli {

namespace {

constexpr const char kPrefix[] = "kv-workspace: ";
// Octal mode: the owner reads and writes the report, everyone else can read it.
constexpr unsigned kReportMode = 0644;

// Matches the exact program name and first argument, so "npm install" with further arguments
// counts, but "npm ci" or npm given by a full path does not. The emptiness test must stay ahead of
// front().
bool IsInstall(const platform::ProcessSpec& spec) {
  return spec.program == "npm" && !spec.args.empty() && spec.args.front() == "install";
}

// The system as the check's use cases see it: every child it starts can be
// ended by the interrupt, and the package check's npm install is announced
// and shown on the error stream as it runs (or, with --no-install, refused
// before it starts).
class CheckEnv final : public platform::EnvWrapper {
 public:
  // `interrupt` may be null. It and `err` are borrowed and must outlive this object.
  CheckEnv(platform::Env& target, CheckInterrupt* interrupt, std::ostream& err, std::string secret,
           bool refuseInstall)
      : EnvWrapper(target),
        interrupt_(interrupt),
        err_(err),
        secret_(std::move(secret)),
        refuseInstall_(refuseInstall) {}

  // Works on a copy, because the masking, the output callback and the control are added to the
  // spec before the wrapped Env gets it.
  platform::ProcessOutcome Run(const platform::ProcessSpec& given) override {
    platform::ProcessSpec spec = given;
    if (IsInstall(spec)) {
      if (refuseInstall_) {
        // Remembered so that Check::Run can tell this refusal from other failures of the package
        // check and name the flag in its message.
        installRefused_ = true;
        return {"", common::Error::New("node_modules is missing and installs are refused"), -1};
      }
      err_ << kPrefix << "в пакете нет node_modules, выполняется npm install в " << spec.workDir
           << "\n"
           << std::flush;
      // Handed along with the callback because the callback itself writes the bytes just as it
      // gets them.
      spec.maskSecret = secret_;
      spec.onOutput = [this](std::string_view bytes) { err_ << bytes << std::flush; };
    }
    if (interrupt_ == nullptr) return target().Run(spec);
    // A control the caller supplied is kept, so the caller can go on using it; one is made only
    // where there is none, as Hold needs something to kill.
    if (!spec.control) spec.control = std::make_shared<platform::ProcessControl>();
    // Hold comes before the start: registered any later, a child could be running while Trigger
    // copies the list, and would be missed. Release follows once the run has returned, so that the
    // list keeps no finished children.
    interrupt_->Hold(spec.control);
    platform::ProcessOutcome outcome = target().Run(spec);
    interrupt_->Release(spec.control);
    return outcome;
  }

  // The package check would have installed, and --no-install refused it.
  bool InstallRefused() const { return installRefused_; }

 private:
  CheckInterrupt* interrupt_;
  std::ostream& err_;
  std::string secret_;
  bool refuseInstall_;
  bool installRefused_ = false;  // on the check's own thread only
};

// A failure's text on one line: the window's texts run over several.
std::string OneLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // The trailing breaks are gone by now, so the text does not end in blanks made from them. Each
  // inner break becomes its own space: "a\r\nb\n" gives "a", two spaces, "b".
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  return text;
}

// passwordWithheld is the provider's answer, taken back when the environment supplies a password;
// Check::Run turns it into a notice.
struct Settings {
  config::SyncConfiguration conf;
  bool passwordWithheld = false;
};

// The stored settings with the flags applied. The stored password is kept
// only for the server it was looked up for: a flag naming another server
// gets none from the store.
Settings LookUpSettings(const CheckContext& context, const CheckOptions& options) {
  config::SyncConfigProvider provider(config::SyncConfigProvider::Options{
      context.workDir, context.defaultRedisDsn, context.defaultRedisPassword, context.env});
  Settings s{provider.Get(), provider.PasswordWithheld()};
  config::SyncConfiguration& conf = s.conf;
  // Copied before the flags are applied, to have something to compare with afterwards.
  const std::string storedDsn = conf.RedisDsn;
  const std::string storedMaster = conf.RedisMaster;
  if (options.path) conf.Path = *options.path;
  if (options.env) conf.EnvName = *options.env;
  if (options.redisDsn) conf.RedisDsn = *options.redisDsn;
  if (options.redisMaster) conf.RedisMaster = *options.redisMaster;
  // The values are compared, not the presence of a flag: repeating the stored address keeps the
  // password, while a different address or master drops it.
  if (conf.RedisDsn != storedDsn || conf.RedisMaster != storedMaster) conf.RedisPassword.clear();
  // Has to follow the clearing above, or a flag naming another server would wipe the password
  // given in the environment.
  if (auto variable = context.env->EnvironmentVariable(kPasswordVariable)) {
    conf.RedisPassword = *variable;
    s.passwordWithheld = false;
  }
  return s;
}

// "." for the directory itself, as the reports name it.
std::string RelativeOrDot(const std::string& path, const std::string& base) {
  if (path == base) return ".";
  return platform::RelativeForDisplay(path, base);
}

// Each finding's file (when it names one inside the package) and the place
// of its JSON path there, through the window's own locator.
std::vector<CheckFinding> PlaceFindings(platform::Env& env,
                                        const std::vector<usecase::sync::ValidationError>& found,
                                        const std::string& packageDir, const std::string& workDir) {
  // These point into `found`, which must not change until LocateAll has returned.
  std::vector<const usecase::sync::ValidationError*> pointers;
  pointers.reserve(found.size());
  for (const auto& f : found) pointers.push_back(&f);
  usecase::findings::OpenFindingUseCase locator(env);
  const auto places = locator.LocateAll(pointers, packageDir);
  std::vector<CheckFinding> findings;
  findings.reserve(found.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    CheckFinding f;
    f.error = found[i];
    if (!found[i].ResourcePath.empty()) {
      // A relative resource path is taken from the package directory, not from the working
      // directory.
      const std::string file = platform::MakeAbsolute(found[i].ResourcePath, packageDir);
      // The package directory itself is no file to show, so it is left out like a path outside it.
      // Both file fields then stay empty.
      if (platform::IsWithinDirectory(file, packageDir) && file != packageDir) {
        f.packageFile = platform::RelativeForDisplay(file, packageDir);
        f.workFile = platform::RelativeForDisplay(file, workDir);
      }
    }
    // places is matched to found by index; a finding without a place keeps line and column 0,
    // which the reports read as unknown.
    if (i < places.size() && places[i]) {
      f.line = static_cast<std::uint32_t>(places[i]->line);
      f.column = static_cast<std::uint32_t>(places[i]->column);
    }
    findings.push_back(std::move(f));
  }
  return findings;
}

// Serves a single run. It keeps references to the context, options and streams, so these must
// outlive it.
class Check {
 public:
  Check(const CheckContext& context, const CheckOptions& options, std::ostream& out,
        std::ostream& err, CheckInterrupt* interrupt)
      : context_(context), options_(options), out_(out), err_(err), interrupt_(interrupt) {}

  int Run() {
    // Settled first: without a format no report can be written, so a wrong name ends in Fail and
    // not in NotRun.
    const std::optional<ReportFormat> format = ReportFormatNamed(options_.format);
    if (!format) return Fail("unknown report format " + options_.format);
    format_ = *format;

    const Settings settings = LookUpSettings(context_, options_);
    const config::SyncConfiguration& conf = settings.conf;
    // Set before the first step that can fail with a text of its own, since Masked and CheckEnv
    // both rely on it.
    secret_ = conf.RedisPassword;
    if (settings.passwordWithheld) {
      err_ << kPrefix
           << "Пароль не подставлен: сохранённый пароль Redis был введён для другого сервера; "
              "задайте его в переменной "
           << kPasswordVariable << "\n";
    }
    packageDir_ = platform::MakeAbsolute(conf.Path, context_.workDir);
    // Recorded before the first possible NotRun, so that a report of a refused run still shows its
    // settings.
    report_.settings = {conf.Path, conf.EnvName, conf.RedisDsn, conf.RedisMaster};
    report_.packageDir = packageDir_;
    report_.workPackageDir = RelativeOrDot(packageDir_, context_.workDir);
    report_.warningsAsErrors = options_.warningsAsErrors;

    // Declared ahead of the use cases and the lock that are given it; locals are destroyed in
    // reverse order, so it outlives them.
    CheckEnv env(*context_.env, interrupt_, err_, secret_, options_.noInstall);

    usecase::deps::DepsUseCase deps(env, context_.registryURL);
    const usecase::deps::DepsUseCase::Info probe = deps.EnvStat();
    // Asked before the result is looked at: a killed child would otherwise pass for a failed probe
    // and end in kCheckNotRun instead of kCheckInterrupted. The same order holds after the package
    // check and the pass.
    if (Interrupted()) return Interrupt();
    if (common::Error refusal = ui::StartGateError(probe.info, probe.err)) {
      return NotRun(refusal.Text());
    }

    // One package, one synchronising process: the package's lock, for as
    // long as the pass runs, before the package is checked or installed.
    auto [packageLock, lockErr] =
        usecase::lock::LockPackage(env, packageDir_, usecase::lock::kHolderCheck);
    // packageLock is a local of Run, so it lives until Report has returned.
    if (lockErr) return NotRun(lockErr.Text());
    common::Error checked = deps.Check(packageDir_);
    if (Interrupted()) return Interrupt();
    if (checked) {
      // Looked at only once the check has failed; the refusal's own text is replaced by one that
      // names the package and the flag.
      if (env.InstallRefused()) {
        return NotRun("в пакете " + packageDir_ +
                      " нет node_modules, а установка запрещена (--no-install)");
      }
      return NotRun(checked.Text());
    }

    event::SyncEventParams params{conf.Path, conf.EnvName, conf.RedisDsn, conf.RedisMaster,
                                  conf.RedisPassword};
    usecase::sync::SyncUseCase sync(env);
    // Only the pass is timed, without the probe or an npm install. A steady clock ignores changes
    // to the system's time.
    const auto started = std::chrono::steady_clock::now();
    usecase::sync::SyncUseCase::Result result =
        sync.Exec(params, std::make_shared<platform::ProcessControl>());
    report_.duration = std::chrono::steady_clock::now() - started;
    if (Interrupted()) return Interrupt();

    // Placed before the outcome is examined, so a failed pass keeps the findings it did give.
    report_.findings = PlaceFindings(env, *result.findings, packageDir_, context_.workDir);
    report_.findingsLeftOut = result.findingsLeftOut;
    if (result.err) {
      report_.outcome = CheckOutcome::kFailed;
      // The same status as a pass that never ran; the report's outcome tells the two apart.
      report_.exitStatus = kCheckNotRun;
      report_.failure = Masked(OneLine(result.err.Text()));
      // What the configurator said is the only clue to why it failed.
      err_ << result.output;
      // Keeps the message below at the start of a line when the output stops in the middle of one.
      if (!result.output.empty() && result.output.back() != '\n') err_ << "\n";
      err_ << kPrefix << "конфигуратор завершился с ошибкой: " << report_.failure << "\n";
    } else {
      // The outcome follows the status in the output rather than report_.findings, which may be
      // short by findingsLeftOut.
      report_.validation = ui::extractValidationStatusFromLog(result.output);
      switch (report_.validation.State) {
        case ui::ValidationStateErrors:
          report_.outcome = CheckOutcome::kErrors;
          report_.exitStatus = kCheckFindings;
          break;
        case ui::ValidationStateWarnings:
          report_.outcome = CheckOutcome::kWarnings;
          // Only the exit status depends on the flag; the outcome stays kWarnings.
          report_.exitStatus = options_.warningsAsErrors ? kCheckFindings : kCheckClean;
          break;
        default:
          report_.outcome = CheckOutcome::kValid;
          report_.exitStatus = kCheckClean;
          break;
      }
    }
    return Report();
  }

 private:
  bool Interrupted() const { return interrupt_ != nullptr && interrupt_->Triggered(); }

  // Ends without Report, so neither `out` nor the --output file is written.
  int Interrupt() {
    err_ << kInterruptedText << "\n" << std::flush;
    return kCheckInterrupted;
  }

  std::string Masked(const std::string& text) const {
    // With no password there is nothing to look for, and the text is returned unchanged.
    return secret_.empty() ? text : common::MaskSecret(text, secret_);
  }

  // A failure before any report could be made (the command line's own).
  int Fail(const std::string& why) {
    err_ << kPrefix << Masked(why) << "\n";
    return kCheckNotRun;
  }

  // A step before the pass refused: the line says why, and a report file
  // or a machine format still records that the pass did not run.
  int NotRun(const std::string& why) {
    report_.outcome = CheckOutcome::kNotRun;
    report_.exitStatus = kCheckNotRun;
    report_.failure = Masked(OneLine(why));
    err_ << kPrefix << report_.failure << "\n";
    return Report();
  }

  int Report() {
    const bool colour = context_.env->IsTerminal(platform::StandardStream::kOutput) &&
                        !context_.env->EnvironmentVariable(kNoColorVariable);
    if (options_.output) {
      const std::string file = platform::MakeAbsolute(*options_.output, context_.workDir);
      // The file gets the chosen format without colours. A failed write overrides the pass's own
      // status: a valid pass whose report cannot be stored returns kCheckNotRun, and no summary is
      // printed.
      if (common::Error err = context_.env->WriteFileAtomic(
              file, WriteReport(report_, format_, TextOptions{false}), kReportMode)) {
        err_ << kPrefix << "не удалось записать отчёт: " << Masked(err.Text()) << "\n";
        return kCheckNotRun;
      }
      // Prints nothing for kNotRun, whose text report is empty; the reason is already on the error
      // stream.
      out_ << WriteTextReport(report_, TextOptions{colour});
    } else {
      out_ << WriteReport(report_, format_, TextOptions{colour && format_ == ReportFormat::kText});
    }
    out_.flush();
    return report_.exitStatus;
  }

  const CheckContext& context_;
  const CheckOptions& options_;
  std::ostream& out_;
  std::ostream& err_;
  CheckInterrupt* interrupt_;
  ReportFormat format_ = ReportFormat::kText;
  std::string secret_;
  std::string packageDir_;
  CheckReport report_;
};

}  // namespace

CheckContext ProcessCheckContext() {
  // Filled by position, so the values must keep the order of CheckContext's fields.
  return {&platform::Env::Default(), config::workDir(), build::defaultRedisDsn,
          build::defaultRedisPassword, usecase::deps::DepsUseCase::DefaultRegistryURL()};
}

void CheckInterrupt::Trigger() {
  std::vector<std::shared_ptr<platform::ProcessControl>> running;
  {
    std::lock_guard lock(mu_);
    if (triggered_) return;
    triggered_ = true;
    // Copied under the lock and killed outside it, so that Kill never runs while mu_ is held. The
    // shared pointers keep the controls alive even if Release drops them meanwhile.
    running = running_;
  }
  for (const auto& control : running) control->Kill();
}

bool CheckInterrupt::Triggered() const {
  std::lock_guard lock(mu_);
  return triggered_;
}

void CheckInterrupt::Hold(const std::shared_ptr<platform::ProcessControl>& control) {
  {
    std::lock_guard lock(mu_);
    // Tested under the same lock under which Trigger sets the flag and copies the list, so a
    // control is either in that copy or killed below.
    if (!triggered_) {
      running_.push_back(control);
      return;
    }
  }
  control->Kill();
}

void CheckInterrupt::Release(const std::shared_ptr<platform::ProcessControl>& control) {
  std::lock_guard lock(mu_);
  // Finds nothing for a control that Hold killed at once without listing it, which is fine.
  std::erase(running_, control);
}

int RunCheck(const CheckContext& context, const CheckOptions& options, std::ostream& out,
             std::ostream& err, CheckInterrupt* interrupt) {
  return Check(context, options, out, err, interrupt).Run();
}

}  // namespace cli
