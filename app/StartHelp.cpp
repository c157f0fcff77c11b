#include "StartHelp.h"

#include "QVorexVersion.h"
#include "StartOptions.h"

#include <cstdio>

namespace {

struct Key
{
    const char *name;
    const char *fallback;
    const char *meaning;
};

// Every key the program reads, in the order of the example configuration file.
const Key kKeys[] = {
    {"DATA_ROOT", "(the working folder)", "folder in which images are saved"},
    {"MIN_EXP_TIME", "4", "shortest exposure time accepted, msec"},
    {"VOREX_IP", "localhost", "detector server host"},
    {"VOREX_C_PORT", "60002", "detector server command port"},
    {"VOREX_D_PORT", "60003", "detector server data port"},
    {"CORVA_IP", "localhost", "message server host"},
    {"CORVA_PORT", "6057", "message server port (0x prefix: hexadecimal)"},
    {"KEY_FILE_NAME", "qVorex", "login key file, with .key appended"},
    {"NAME_ON_CORVA", "qVorex", "node name on the bus"},
    {"VOREX_RECONNECT_SEC", "0", "retry a lost detector connection this often; 0: only \"Connect\""},
    {"CORVA_RECONNECT_SEC", "0", "the same for the message server"},
    {"VOREX_REPLY_TIMEOUT_MSEC", "10000", "a detector reply later than this ends what waits for it"},
    {"LOG_FILE", "(none)", "append every log line and the debug output to this file"},
    {"HDF5_STACK", "0", "1, gzip or lz4: every saved image also into one HDF5 file per run"},
    {"OBJECT_FIT", "3POINTS", "the viewers' object fit: 3POINTS or ROBUST"},
    {"THRESHOLD_MODE", "VALUE", "the viewers' threshold: VALUE (as typed) or NOISE (k x noise)"},
    {"NOISE_K", "5", "k of the k x noise threshold"},
    {"SUM_KIND", "A-D", "the viewers' object integral: A-D or A-BORDER"},
};

} // namespace

QString StartHelp::helpText()
{
    QString text = QStringLiteral(
        "Usage: qVorex [-j | -e] [-c FILE] [Qt options]\n"
        "Controls the Vorex detector through its acquisition server and serves its commands on the\n"
        "Corva message bus.\n"
        "\n"
        "  -j         Japanese interface texts (the default)\n"
        "  -e         English interface texts; of -j and -e the last one counts\n"
        "  -c FILE    configuration file (default qVorex.cfg in the working folder)\n"
        "  --help     this text\n"
        "  --version  the program's version\n"
        "Every other argument is left to Qt, such as -platform offscreen.\n"
        "\n"
        "Configuration file: one \"KEY value\" per line, keys in any case, # starts a comment.\n");
    for (const Key &k : kKeys)
        text += QStringLiteral("  %1 %2 %3\n")
                    .arg(QLatin1String(k.name), -20)
                    .arg(QLatin1String(k.fallback), -21)
                    .arg(QLatin1String(k.meaning));
    text += QStringLiteral("\nExit status: 0 when the program ends normally.\n");
    return text;
}

QString StartHelp::versionText()
{
    return QStringLiteral("qVorex " QVOREX_VERSION "\n");
}

int StartHelp::answer(const QStringList &args)
{
    const StartOptions options = StartOptions::parse(args);
    if (!options.help && !options.version)
        return -1;
    const QByteArray text = (options.help ? helpText() : versionText()).toLocal8Bit();
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fflush(stdout);
    return 0;
}

int StartHelp::answer(int argc, char **argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return answer(args);
}
