#include "usecase/sync/sync_usecase.h"

#include "platform/paths.h"

namespace usecase::sync {

std::string ValidationError::Error() const {
  std::string out;
  out.reserve(80 + ResourceType.size() + ResourcePath.size() + Path.size() + Message.size() +
              Level.size());
  out += "{\n\t resourceType: ";
  out += ResourceType;
  out += ",\n\t resourcePath: ";
  out += ResourcePath;
  out += ",\n\t path: ";
  out += Path;
  out += ",\n\t message: ";
  out += Message;
  out += ",\n\t level: ";
  out += Level;
  out += "\n}";
  return out;
}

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
  platform::ProcessSpec spec;
  spec.program = platform::JoinPath({params.Path, "node_modules", ".bin", "kv-configurator"});
  spec.args = {kApplyCommand};
  spec.env = Environment(params);
  platform::ProcessOutcome outcome = env_.Run(spec);
  return {parseCommandOutput(outcome.output), outcome.err};
}

}  // namespace usecase::sync
