/*
 * Builds the texts for --help and --version and prints the one the command line asks for. The
 * answer overload that takes argc and argv converts the arguments and hands them to the other,
 * which leaves their interpretation to StartOptions::parse. The configuration keys come from a
 * constant table that helpText lays out in columns.
 */
#include "StartHelp.h"

#include "QVorexVersion.h"
#include "StartOptions.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// One row of the key list. The fallback is only text to print: the table sets no default, so a
// default changed where the key is read has to be changed here too.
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
    {"PONI_FILE", "(none)", "geometry of the viewers' 1D pattern; without it no pattern is made"},
    {"MASK_FILE", "(none)", "mask image of the 1D pattern (.img, .npy or TIFF)"},
    {"DARK_FILE", "(none)", "dark image subtracted before the 1D pattern"},
    {"FLAT_FILE", "(none)", "flat-field image the 1D pattern divides by"},
    {"POLARIZATION", "(off)", "polarization factor of the 1D pattern, -1 ... 1"},
    {"CALIBRANT", "(none)", "rings drawn over the pattern: LaB6, CeO2, Si, Au, Al or a d-spacing file"},
    {"SOLID_ANGLE", "1", "0: no solid-angle correction of the 1D pattern"},
    {"PATTERN_BINS", "1000", "bins of the 1D pattern"},
    {"PATTERN_UNIT", "2th_deg", "unit of the 1D pattern: 2th_deg, q_nm^-1, q_A^-1 or r_mm"},
    {"PATTERN_SPLIT", "bbox", "pixel splitting of the 1D pattern: bbox or none"},
    {"SAVE_PATTERNS", "0", "1: NAME.xy beside every saved image"},
    {"OBJECT_FIT", "3POINTS", "the viewers' object fit: 3POINTS or ROBUST"},
    {"THRESHOLD_MODE", "VALUE", "the viewers' threshold: VALUE (as typed) or NOISE (k x noise)"},
    {"NOISE_K", "5", "k of the k x noise threshold"},
    {"SUM_KIND", "A-D", "the viewers' object integral: A-D or A-BORDER"},
    {"SATURATION_VALUE", "(type max)", "pixels at or above it are marked saturated (\"Sat.\")"},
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
    // The name column fits the longest key, so that the defaults stay in one column.
    int nameWidth = 20;
    // 20 is the least width; VOREX_REPLY_TIMEOUT_MSEC, with 24 characters, widens the column to
    // 24.
    for (const Key &k : kKeys)
        nameWidth = std::max(nameWidth, int(std::strlen(k.name)));
    // A negative width pads on the right, so DARK_FILE is followed by 15 blanks to fill 24. The
    // defaults get 21 columns, one more than "(the working folder)" needs; a longer one would not
    // be cut but would push its meaning out of line.
    for (const Key &k : kKeys)
        text += QStringLiteral("  %1 %2 %3\n")
                    .arg(QLatin1String(k.name), -nameWidth)
                    .arg(QLatin1String(k.fallback), -21)
                    .arg(QLatin1String(k.meaning));
    text += QStringLiteral("\nExit status: 0 when the program ends normally.\n");
    return text;
}

QString StartHelp::versionText()
{
    // The version macro has to be a string literal, because it is joined to its neighbours at
    // compile time.
    return QStringLiteral("qVorex " QVOREX_VERSION "\n");
}

int StartHelp::answer(const QStringList &args)
{
    const StartOptions options = StartOptions::parse(args);
    // -1 cannot be mistaken for the exit status 0, so the caller can tell "go on starting" from
    // "answered, now end".
    if (!options.help && !options.version)
        return -1;
    // Help wins when both options are given. The text is converted to the local encoding, and its
    // byte count, not its character count, is what fwrite needs.
    const QByteArray text = (options.help ? helpText() : versionText()).toLocal8Bit();
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    // Pushes the text out of the stdio buffer now, whatever way the caller then ends the process.
    std::fflush(stdout);
    return 0;
}

int StartHelp::answer(int argc, char **argv)
{
    // The arguments are decoded by hand, so no application object has to exist yet. The program
    // name stays at index 0, because parse starts looking at index 1.
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return answer(args);
}
