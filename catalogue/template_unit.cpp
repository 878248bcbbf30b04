#include "catalogue/template_unit.h"

// To be written: the category-path operations and the JSON forms.
