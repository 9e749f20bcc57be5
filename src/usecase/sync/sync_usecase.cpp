#include "usecase/sync/sync_usecase.h"

#include <optional>

#include "common/mask.h"
#include "platform/paths.h"
#include "usecase/sync/parse_output.h"

namespace usecase::sync {

std::vector<std::pair<std::string, std::string>> SyncUseCase::Environment(
    const event::SyncEventParams& p) {
  return {
      {"NODE_ENV", "production"},
      {"REDIS_MODE", "sentinel"},
      {"REDIS_SENTINELS", p.RedisDsn},
      {"REDIS_SENTINEL_MASTER", p.RedisMaster},
      {"REDIS_SENTINEL_PASSWORD", p.RedisPassword},
      {"RESOURCES_PATH", p.Path},
      {"ENV_NAME", p.Env},
  };
}

SyncUseCase::Result SyncUseCase::Exec(const event::SyncEventParams& params) const {
  return Exec(params, nullptr);
}

SyncUseCase::Result SyncUseCase::Exec(const event::SyncEventParams& params,
                                      std::shared_ptr<platform::ProcessControl> control) const {
  return Exec(params, std::move(control), nullptr);
}

SyncUseCase::Result SyncUseCase::Exec(const event::SyncEventParams& params,
                                      std::shared_ptr<platform::ProcessControl> control,
                                      LiveOutput::Sink live) const {
  // The password leaves no trace in what is shown: masked by the runner as
  // the output is read, before its bounds drop anything, and again once JSON
  // escapes in it are decoded.
  const std::string& pw = params.RedisPassword;
  platform::ProcessSpec spec;
  spec.maskSecret = pw;
  std::optional<LiveOutput> shown;
  if (live) {
    shown.emplace(std::move(live));
    spec.onOutput = [&shown](std::string_view bytes) { shown->Feed(bytes); };
  }
  spec.control = std::move(control);
  // The package's lock ends with the process that holds it; a configurator
  // outliving it would apply beside the next holder's.
  spec.dieWithParent = true;
  spec.program = platform::JoinPath({params.Path, "node_modules", ".bin", "kv-configurator"});
  spec.args = {kApplyCommand};
  spec.env = Environment(params);
  platform::ProcessOutcome outcome = env_.Run(spec);
  // One step at a time, each text freed before the next is made.
  ParsedOutput parsed = parseCommandOutputWithFindings(outcome.output);
  std::string().swap(outcome.output);
  for (ValidationError& f : parsed.findings) {
    for (std::string* field : {&f.ResourceType, &f.ResourcePath, &f.Path, &f.Message, &f.Level}) {
      // Not only where the password shows as itself: a field may quote JSON.
      if (!pw.empty()) *field = common::MaskSecret(*field, pw);
    }
  }
  return {common::MaskSecret(parsed.text, pw), outcome.err,
          std::make_shared<const std::vector<ValidationError>>(std::move(parsed.findings)),
          parsed.findingsLeftOut, parsed.reported};
}

}  // namespace usecase::sync
