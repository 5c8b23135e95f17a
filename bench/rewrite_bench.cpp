// RewriteValueTags on a dense template and on the texts that make the
// literal rewriting quadratic, at 1, 8 and 64 Mi characters each.
#include "template_samples.h"

#include "value_tags.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using MakeText = std::u16string (*)(std::size_t);

// The text of the last size and kind asked for: Google Benchmark calls a
// benchmark more than once per size, and 64 Mi characters take a while to make.
const std::u16string &Text(MakeText make, std::size_t size)
{
    static MakeText madeBy = nullptr;
    static std::u16string text;
    if (make != madeBy || text.size() != size) {
        text.clear();
        text.shrink_to_fit();
        text = make(size);
        madeBy = make;
    }
    return text;
}

void Rewrite(benchmark::State &state, MakeText make)
{
    const std::u16string &text = Text(make, std::size_t(state.range(0)));
    for (auto _ : state) {
        std::u16string out = RewriteValueTags(text, false);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0)); // characters
}

std::u16string Dense(std::size_t size)
{
    return samples::Dense(size);
}

void Sizes(benchmark::internal::Benchmark *b)
{
    b->Arg(1 << 20)->Arg(8 << 20)->Arg(64 << 20)->Complexity(benchmark::oN);
    b->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK_CAPTURE(Rewrite, dense, &Dense)->Apply(Sizes);
BENCHMARK_CAPTURE(Rewrite, no_closing_mark, &samples::NoClosingMark)->Apply(Sizes);
BENCHMARK_CAPTURE(Rewrite, no_closing_mark_numbers, &samples::NoClosingMarkWithNumbers)
    ->Apply(Sizes);
BENCHMARK_CAPTURE(Rewrite, one_closing_mark_at_end, &samples::OneClosingMarkAtTheEnd)->Apply(Sizes);
BENCHMARK_CAPTURE(Rewrite, every_tag_removed, &samples::EveryTagRemoved)->Apply(Sizes);
BENCHMARK_CAPTURE(Rewrite, no_blank, &samples::NoBlank)->Apply(Sizes);
BENCHMARK_CAPTURE(Rewrite, long_digits, &samples::LongDigits)->Apply(Sizes);
BENCHMARK_CAPTURE(Rewrite, long_prefixes, &samples::LongPrefixes)->Apply(Sizes);
