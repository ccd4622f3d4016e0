// A model's intensity at radii q, for comparison with an independent implementation:
//   model_values KEY P1 ... PK -- Q1 Q2 ...
// with the law's own parameters P (the geometry is round, centred at the origin) prints, for
// each q, the scalar path's and the array path's value at the point (q, 0), %.17g each.
// Status 2 for a key no model has or a wrong count of parameters.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fit/model_catalogue.h"

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const std::unique_ptr<model_template> model = makeModel(argv[1], 1.0);
    if (!model)
        return 2;
    std::vector<double> parameters, q;
    bool radii = false;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            radii = true;
        else
            (radii ? q : parameters).push_back(std::strtod(argv[i], nullptr));
    }
    if (parameters.size() + 4 != model->nParameters)
        return 2;
    // theta 0, isotropy 1, centre (0, 0): the radius of (q, 0) is q.
    parameters.insert(parameters.end(), {0.0, 1.0, 0.0, 0.0});
    std::vector<double> values, gradients;
    model->mEvaluate(parameters, q, std::vector<double>(q.size(), 0.0), values, gradients, nullptr, 0.0);
    for (size_t k = 0; k < q.size(); ++k)
        std::printf("%.17g %.17g\n", model->mValue(q[k], 0.0, parameters), values[k]);
    return 0;
}
