#ifndef NYRA_LUMO_PIPELINE_PIPELINE_H
#define NYRA_LUMO_PIPELINE_PIPELINE_H

// The pipelines behind the API entry points: each takes a copy of the provider's bundle first and answers an
// API status. Contexts, graphs, tensors, signals, logs and memory each have their own header beside this one.

#include "nyra/lumo/backend/Provider.h"

namespace nyra::lumo {

// "v" major.minor.patch "." twelve digits of the release time "_" six digits of the build number: the id that
// the context binaries record and the interface answers.
const char *buildId();

} // namespace nyra::lumo

namespace nyra::lumo::pipeline {

using nyra::lumo::Bundle;

} // namespace nyra::lumo::pipeline

#endif
