#ifndef QVOREX_BENCH_WIDGETBENCHMAIN_H
#define QVOREX_BENCH_WIDGETBENCHMAIN_H

#include <QApplication>

#include <benchmark/benchmark.h>

#include <functional>

// The main of a benchmark that needs widgets: offscreen unless a platform is asked for, one
// application object for all benchmarks, the benchmarks' own options. `atEnd` runs while the
// application object still exists (widgets kept between benchmarks go there).
inline int runWidgetBenchmarks(int argc, char **argv, const std::function<void()> &atEnd = {})
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (atEnd)
        atEnd();
    return 0;
}

#endif
