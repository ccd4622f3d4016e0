#pragma once
// The models by the key a user gives them ("porod", "correlation-length", "broad-peak"),
// and the choice among them by the Bayesian information criterion.
#include <memory>
#include <string>
#include <vector>

#include "fit/model_template.h"

// The keys of every model, Porod first.
const std::vector<std::string>& modelKeys();
// The model of that key with both centre coordinates in [0, centreMax]; null for a key
// that names none.
std::unique_ptr<model_template> makeModel(const std::string& key, double centreMax);
// "auto": every model fitted, the lowest criterion kept.
extern const char* const automaticModel;

// k ln(chi2) + parameters ln(k) for a mean chi-square chi2 over k pixels and a model of that
// many parameters (under Poisson, chi2 the mean deviance, k chi2 + parameters ln(k)); NaN
// where k or chi2 is not positive.
double informationCriterion(double chi2, int32_t pixels, size_t parameters,
                            fit_statistic statistic = fit_statistic::chiSquare);
