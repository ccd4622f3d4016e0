#pragma once
// A fit model made of a law (its parameter table and radial function, fit/*_law.h) and
// the geometry every model shares (fit/model_geometry.h): the law's own parameters, then
// theta, isotropy, x0 and y0. One source gives the scalar path, the array path and the
// vector kernels of every law.
#include <memory>
#include <string>
#include <vector>

#include "fit/model_template.h"
#include "fit/broad_peak_law.h"
#include "fit/correlation_length_law.h"
#include "fit/porod_law.h"

template <typename Law>
class radial_model : public virtual model_template {
public:
    static constexpr unsigned count = Law::own + 4;

    // The law's table, then the geometry's rows; both centre coordinates have the
    // recommended interval [0, centreMax].
    explicit radial_model(double centreMax);
    std::unique_ptr<model_template> copy() const override;

    double mValue(double x, double y, const std::vector<double>& parameters) const override;
    std::vector<double> mGradient(double x, double y, const std::vector<double>& parameters) const override;
    void mEvaluate(const std::vector<double>& parameters, const std::vector<double>& x, const std::vector<double>& y,
                   std::vector<double>& values, std::vector<double>& gradients, std::vector<double>* hessians,
                   double h) const override;
    bool mChiSquareSums(const window_pixels& window, const std::vector<double>& parameters, std::vector<double>& sums,
                        size_t& pixels) const override;
    bool mChiSquareHessianSums(const window_pixels& window, const std::vector<double>& parameters, double h,
                               std::vector<double>& hessian, size_t& pixels) const override;
    void printResults(const std::vector<double>& values, const std::vector<double>& errors, double chi2,
                      std::string& valuesText, std::string& errorsText, std::string& resultLine) const override;
    // theta in (-90, 90] degrees, and the isotropy 1 / D.
    void shownParameters(const std::vector<double>& values, const std::vector<double>& errors,
                         std::vector<double>& shownValues, std::vector<double>& shownErrors) const override;
};

extern template class radial_model<porod_law>;
extern template class radial_model<correlation_length_law>;
extern template class radial_model<broad_peak_law>;
