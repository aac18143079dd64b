// The Reaching Tree panel's list with about a million rows: how long the table
// model takes to take a new tree, and how long the list takes to show its last page
// (what "a million rows appear at once" costs), beside the build itself.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QScrollBar>
#include <QTableView>
#include <cstdlib>

#include "model/net_data.h"
#include "reaching/reaching_tree.h"
#include "reaching/ui/reaching_tree_bar.h"
#include "tests/support/test_nets.h"

namespace {

const CReachingTree& MillionRowTree()
{
    static const CReachingTree tree = [] {
        CReachingTree t;
        if (!t.Build(TokenRing(11, 10)))
            std::abort();
        return t;
    }();
    return tree;
}

void BM_BuildTree(benchmark::State& state)
{
    const NetData net = TokenRing(11, 10);
    for (auto _ : state) {
        CReachingTree tree;
        benchmark::DoNotOptimize(tree.Build(net));
    }
}
BENCHMARK(BM_BuildTree)->Unit(benchmark::kMillisecond);

void BM_ListTakesTree(benchmark::State& state)
{
    const CReachingTree& tree = MillionRowTree();
    CTierRowsModel model;
    for (auto _ : state) {
        model.Reset(&tree);
        benchmark::DoNotOptimize(model.rowCount());
    }
    state.counters["rows"] = model.rowCount();
}
BENCHMARK(BM_ListTakesTree)->Unit(benchmark::kMillisecond);

void BM_ListShowsLastPage(benchmark::State& state)
{
    const CReachingTree& tree = MillionRowTree();
    CTierRowsModel model;
    QTableView view;
    view.resize(1200, 300);
    view.setModel(&model);
    view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view.verticalHeader()->setDefaultSectionSize(18);
    view.show();
    QImage image(view.size(), QImage::Format_RGB32);
    for (auto _ : state) {
        model.Reset(&tree);
        view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
        view.render(&image);
    }
    state.counters["rows"] = model.rowCount();
}
BENCHMARK(BM_ListShowsLastPage)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
