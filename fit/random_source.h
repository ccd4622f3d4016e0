#pragma once
// Minimal-standard generator (16807, 2^31 - 1) shared by the model diagnostics and the
// multi-start drivers. Each user owns its own instance, so parallel fits share nothing.
#include <cstdint>

class random_source {
public:
    // seed 0: the system clock's nanoseconds modulo 2^31 - 1 (0 becomes 1).
    explicit random_source(uint32_t seed = 0);

    // Uniform in [0, 1), made of two successive outputs.
    double uniform();
    // Standard normal deviate by the polar method; the second of each pair is kept.
    double normal();

private:
    uint64_t next();

    uint64_t state_;
    bool haveSpare_ = false;
    double spare_ = 0.0;
};
