/*
 * Builds the three start-up errors together in one function-local static and hands them out by
 * reference, so every call of an accessor yields the same object. An accessor called before Init
 * would trigger the construction itself.
 */
#include "errors/errors.h"

#include <string>

#include "build_settings.h"

namespace errors {

namespace {

struct Values {
  common::Error nodeJSRequired = common::Error::New(
      std::string("Для использования приложения необходим NodeJS версии >= 20\n"
                  "Для установки используйте инструкцию с официального сайта: ") +
      build::nodeDownloadSite);
  common::Error npmRequired = common::Error::New(
      "Для использования приложения необходим npm\n"
      "Установите его, используя инструкцию с официального сайта.\n"
      "После обратитесь к отделу тех.поддержки за доступом в npm registry");
  common::Error npmRegistryUnavailable = common::Error::New(
      std::string("Для использования приложения необходим доступ к npm-registry:\n") +
      build::registryURL +
      "\nУбедитесь в наличии доступа к нему и обратитесь к отделу тех.поддержки при "
      "необходимости");
};

const Values& Get() {
  // The language runs this initialisation once, even when several threads arrive together.
  static const Values values;
  return values;
}

}  // namespace

const common::Error& ErrNodeJSRequired() { return Get().nodeJSRequired; }
const common::Error& ErrNpmRequired() { return Get().npmRequired; }
const common::Error& ErrNpmRegistryUnavailable() { return Get().npmRegistryUnavailable; }

// The returned reference is dropped; the call is made for its side effect.
void Init() { Get(); }

}  // namespace errors
