// Package and tool inspection: the start-up probe of npm, Node.js and the
// company registry; the check that a directory is a package the configurator
// can work on (installing its dependencies when they are missing); the
// package's name and versions with the factory package's wanted update; and
// that update.
//
// DepsUseCase holds no state of its own: every operation may run on any thread, also at
// the same time, and blocks its caller until its child processes end. Nothing
// is cached.
#pragma once

#include <string>

#include "common/result.h"
#include "platform/env.h"
#include "state/app_state.h"
#include "usecase/deps/dependency_changes.h"

namespace usecase::deps {

class DepsUseCase {
 public:
  explicit DepsUseCase(platform::Env& env, std::string registryURL = DefaultRegistryURL());
  // Installs and updates count in `changes`, which must outlive the use case;
  // once the tool is leaving none begins, and a check that installed fails.
  DepsUseCase(platform::Env& env, DependencyChanges& changes);

  // The package may be synchronised (no error), or why not. Installs the npm
  // dependencies when "node_modules" is missing altogether.
  common::Error Check(const std::string& packagePath) const;

  // The probe: npm's and node's paths and versions, and a ping of the
  // registry. The record is filled as far as the probe got, step by step in
  // that order, although the three children run side by side once both
  // programs were found: a failed step's successors are ended and dropped.
  struct Info {
    state::DepsInfo info;
    common::Error err;
  };
  Info EnvStat() const;

  // The probe, then the package's name and version, the Kovral.Studio and
  // Kovral.Factory versions it has installed and the factory version npm
  // wants. The record is filled as far as the gathering got; npm's outdated
  // report runs beside the probe's children.
  Info Stat(const std::string& packagePath) const;

  // "npm update @kv/factory --save" in the package; on failure the error
  // holds npm's whole output.
  common::Error UpdateFactoryVersion(const std::string& packagePath) const;

  // The "name" and "version" of a package.json file.
  struct PackageInfo {
    std::string name;
    std::string version;
    common::Error err;
  };
  PackageInfo getPackageInfo(const std::string& file) const;

  static std::string DefaultRegistryURL();

 private:
  class Started;
  // The probe, and with a package path the package's information as well.
  Info gather(const std::string* packagePath) const;
  // Runs npm to change the package's dependencies, counted in `changes_`.
  platform::ProcessOutcome RunChange(const platform::ProcessSpec& spec) const;

  platform::Env& env_;
  std::string registryURL_;
  DependencyChanges* changes_ = nullptr;
};

}  // namespace usecase::deps
