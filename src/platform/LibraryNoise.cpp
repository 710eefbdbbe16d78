// Silencing the libraries that write to standard error on their own.
#include "platform/LibraryNoise.h"

#include <QLoggingCategory>
#include <QtGlobal>
#include <dlfcn.h>
#include <mutex>

namespace tunivox {

namespace {
// alsa-lib's error handler type: (file, line, function, error, format, ...).
using AlsaErrorHandler = void (*)(const char*, int, const char*, int, const char*, ...);
void ignoreAlsaError(const char*, int, const char*, int, const char*, ...) {}
} // namespace

void quietenLibraryNoise() {
    if (qEnvironmentVariableIntValue("TUNIVOX_VERBOSE") != 0)
        return;
    // OpenAL's sink, tried by the automatic audio output, logs each failed device open.
    if (qEnvironmentVariableIsEmpty("ALSOFT_LOGLEVEL"))
        qputenv("ALSOFT_LOGLEVEL", "0");
    // Font substitution notes from Qt's platform layer.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.qpa.fonts.warning=false"));
}

void quietenSoundLibrary() {
    if (qEnvironmentVariableIntValue("TUNIVOX_VERBOSE") != 0)
        return;
    static std::once_flag once;
    std::call_once(once, [] {
        // alsa-lib prints its errors through one process-wide handler, so one setting covers
        // every user of the library. Without the library, nothing to do.
        if (void* alsa = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL)) {
            using SetHandler = int (*)(AlsaErrorHandler);
            if (auto set = reinterpret_cast<SetHandler>(::dlsym(alsa, "snd_lib_error_set_handler")))
                set(&ignoreAlsaError);
            // Kept loaded: the handler must stay where the library can call it.
        }
    });
}

} // namespace tunivox
