#include "fit/model_template.h"
