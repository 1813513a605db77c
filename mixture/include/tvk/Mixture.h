#pragma once

// Contact-aware uncertainty for TolvekPhysics worlds: the saltation-corrected linearisation
// of the world's step (SaltationPropagator), the Gaussian-mixture step that splits a body's
// uncertainty where contacts split the outcomes (MixturePropagator), and the probability
// queries on Gaussians with full covariances.
#include <tvk/mixture/BodyStatus.h>
#include <tvk/mixture/Components.h>
#include <tvk/mixture/Export.h>
#include <tvk/mixture/GaussianProbability.h>
#include <tvk/mixture/MixtureSettings.h>
#include <tvk/mixture/SaltationPropagator.h>
#include <tvk/mixture/SplitTable.h>
#include <tvk/mixture/MixturePropagator.h>
