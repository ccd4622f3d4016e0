#pragma once
// I0 * m^(-p/2) + bg with m = iso^2 v^2 + u^2, u along theta and v across it,
// both measured from (x0, y0).
#include "fit/model_template.h"

class porod : public virtual model_template {
public:
    explicit porod(double centreMax);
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
