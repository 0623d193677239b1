#pragma once

#include <QtGlobal>
#include <algorithm>
#include <vector>

// Resamples samples[from...] (linearly) to `step` samples more (or fewer, when
// negative): how a source is moved against its clock without a splice. `scratch`
// keeps its memory from call to call.
inline void stretch(std::vector<float> &samples, qsizetype from, qsizetype step, std::vector<float> &scratch)
{
    const qsizetype n = qsizetype(samples.size()) - from;
    const qsizetype m = n + step;
    if (n < 2 || m < 2)
        return;
    scratch.resize(size_t(m));
    const float *in = samples.data() + from;
    const double ratio = double(n - 1) / double(m - 1);
    for (qsizetype j = 0; j < m; ++j) {
        const double x = double(j) * ratio;
        const qsizetype i = std::min<qsizetype>(qsizetype(x), n - 2);
        const float f = float(x - double(i));
        scratch[size_t(j)] = in[i] + (in[i + 1] - in[i]) * f;
    }
    samples.resize(size_t(from));
    samples.insert(samples.end(), scratch.begin(), scratch.end());
}
