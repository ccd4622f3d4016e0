#include "fit/model_catalogue.h"

#include <cmath>

#include "fit/radial_model.h"

const char* const automaticModel = "auto";

namespace {

template <typename Law>
std::unique_ptr<model_template> made(double centreMax)
{
    return std::make_unique<radial_model<Law>>(centreMax);
}

struct catalogue_entry {
    const char* key;
    std::unique_ptr<model_template> (*make)(double);
};

// A new model: its law's file, and a line here.
const catalogue_entry catalogue[] = {
    {porod_law::key, made<porod_law>},
    {correlation_length_law::key, made<correlation_length_law>},
    {broad_peak_law::key, made<broad_peak_law>},
};

}  // namespace

const std::vector<std::string>& modelKeys()
{
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        for (const catalogue_entry& entry : catalogue)
            k.push_back(entry.key);
        return k;
    }();
    return keys;
}

std::unique_ptr<model_template> makeModel(const std::string& key, double centreMax)
{
    for (const catalogue_entry& entry : catalogue)
        if (key == entry.key)
            return entry.make(centreMax);
    return nullptr;
}

double informationCriterion(double chi2, int32_t pixels, size_t parameters, fit_statistic statistic)
{
    if (!(chi2 > 0.0) || pixels <= 0)
        return std::nan("");
    const double k = pixels;
    // The deviance is -2 ln L up to the data's own constant; the chi-square's Gaussian
    // likelihood has its scale fitted as well.
    const double fit = statistic == fit_statistic::poisson ? k * chi2 : k * std::log(chi2);
    return fit + static_cast<double>(parameters) * std::log(k);
}
