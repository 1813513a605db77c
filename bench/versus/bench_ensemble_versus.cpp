// Ensembles of small worlds, per member and step, side by side in one run: this library's
// ensemble runner with the plain stepper (every member a world of its own, stepped with
// Physics::update) and with the batched one (the members of a block in lock-step, one per
// lane of a SIMD batch, the same bits); the floor, the batched runner on the same members
// with no contact test at all (the particles not collidable, no planes): what drawing,
// integrating and summarising the members costs; the loop a Bullet user would write (one
// btDiscreteDynamicsWorld per member, built, stepped, read and taken down); and MuJoCo's
// (one mjData per worker, reset and stepped for every member, as its rollouts do). One
// thread and two: the engines' loops split the members between the threads.
//
// Scenes: the two-sphere scene and the 10-sphere rack of support/EnsembleScenes.h (1,000
// members of 100 steps), and the demo's scene (its reference: 2,000 members of 200 steps
// under each contact law, with the ball's statistics at every step, as the demo runs it;
// the engines run 200 members of it). The engines do the physics their own way (Bullet's
// sequential impulses, MuJoCo's soft contacts); only the cost is compared.
//
// Each repetition times the whole call: the runner's ensemble including its set-up, the
// engines' members. The summary gives wall-clock medians and the CPU time of the process
// per thread: on a machine shared with other work a second thread may not get a core of its
// own, and then its wall clock says little while CPU time still says what the work costs.
//
// Then the accuracy behind the speed, in the two-sphere scene: sphere A's final velocity,
// mean and spread over the members, from the runner (both contact laws), from the Bullet
// and MuJoCo loops and exactly. The hit is frictionless and elastic between equal masses, so
// A leaves along the line of centres n with B's velocity along n, and the damping scales
// every velocity by 0.3^t whatever happens: after t = 1 s, A moves at 0.9 cos θ n, θ the
// angle between B's path and n, sin θ = z_B − z_A (radii 0.5 m). The exact mean and spread
// come from 10⁶ draws of the starts' z through that formula.
#include "support/EnsembleScenes.h"

#include "MonteCarlo.h"
#include "SceneFile.h"

#include <tvk/Ensemble.h>

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>
#ifdef TVK_HAVE_MUJOCO
#include <mujoco/mujoco.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using tvk::bench::SphereStart;

// Standard normal numbers for the engines' loops and the exact answer: splitmix64 and the
// Box–Muller transform, written out so that every run draws the same.
class Normals {
public:
    explicit Normals(std::uint64_t seed) : state_(seed) {}

    double next()
    {
        const double u1 = static_cast<double>((bits() >> 11) + 1) * 0x1p-53;
        const double u2 = static_cast<double>(bits() >> 11) * 0x1p-53;
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    }

private:
    std::uint64_t bits()
    {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }

    std::uint64_t state_;
};

// A world of spheres and planes as the other engines get it: read off a world of this
// library (particles, planes, gravity, damping), each start component uncertain with the
// standard deviation on its covariance's diagonal.
struct EngineScene {
    struct Sphere {
        tvk::Vector3 position;
        tvk::Vector3 velocity;
        float radius;
        float inverseMass; // 0: fixed
        float restitution;
        double sigma[6]; // of position x, y, z and velocity x, y, z
    };
    std::vector<Sphere> spheres;
    std::vector<tvk::InifitePlane> planes;
    tvk::Vector3 gravity;
    float damping;
    float stiffness; // of the first particle (N/m)
    float dt;
    std::uint32_t steps;

    // The drawn start of sphere `s`: position, then velocity.
    void draw(const Sphere& s, Normals& normals, double out[6]) const
    {
        const float mean[6] = {s.position.getX(), s.position.getY(), s.position.getZ(),
                               s.velocity.getX(), s.velocity.getY(), s.velocity.getZ()};
        for (int k = 0; k < 6; ++k) {
            out[k] = mean[k] + (s.sigma[k] > 0.0 ? s.sigma[k] * normals.next() : 0.0);
        }
    }
};

EngineScene engineScene(tvk::Physics& world, float dt, std::uint32_t steps)
{
    EngineScene scene;
    for (const tvk::Particle& p : world.getParticleState().particles) {
        EngineScene::Sphere s{p.position, p.velocity, p.radius, p.inverseMass, p.restitution, {}};
        for (int k = 0; k < 6; ++k) {
            s.sigma[k] = std::sqrt(p.covariance(k, k));
        }
        scene.spheres.push_back(s);
    }
    scene.planes = world.getInfinitePlanes();
    scene.gravity = world.isGravityActive() ? world.getGravity() : tvk::Vector3(0.0f);
    scene.damping = world.getDamping();
    scene.stiffness = world.getParticleState().particles.front().stiffness;
    scene.dt = dt;
    scene.steps = steps;
    return scene;
}

// --- Bullet ------------------------------------------------------------------------------

// One member in Bullet: a world of the scene's spheres (drawn starts; restitution as given,
// no friction, linear damping as this library's: Bullet scales velocities by (1 − d)^dt per
// step too) and static planes. Returns sphere 0's final velocity.
btVector3 runBulletMember(const EngineScene& scene, Normals& normals)
{
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher(&configuration);
    btDbvtBroadphase broadPhase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world(&dispatcher, &broadPhase, &solver, &configuration);
    world.setGravity(btVector3(scene.gravity.getX(), scene.gravity.getY(), scene.gravity.getZ()));

    std::vector<std::unique_ptr<btCollisionShape>> shapes;
    std::vector<std::unique_ptr<btRigidBody>> bodies;
    for (const tvk::InifitePlane& plane : scene.planes) {
        const btVector3 n(plane.normal.getX(), plane.normal.getY(), plane.normal.getZ());
        const btVector3 p(plane.point.getX(), plane.point.getY(), plane.point.getZ());
        shapes.push_back(std::make_unique<btStaticPlaneShape>(n, n.dot(p)));
        btRigidBody::btRigidBodyConstructionInfo info(0.0f, nullptr, shapes.back().get());
        info.m_restitution = 1.0f;
        info.m_friction = 0.0f;
        bodies.push_back(std::make_unique<btRigidBody>(info));
        world.addRigidBody(bodies.back().get());
    }
    btRigidBody* first = nullptr;
    for (const EngineScene::Sphere& s : scene.spheres) {
        shapes.push_back(std::make_unique<btSphereShape>(s.radius));
        double start[6];
        scene.draw(s, normals, start);
        const btScalar mass = s.inverseMass > 0.0f ? 1.0f / s.inverseMass : 0.0f;
        btVector3 inertia(0.0f, 0.0f, 0.0f);
        if (mass > 0.0f) {
            shapes.back()->calculateLocalInertia(mass, inertia);
        }
        btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, shapes.back().get(), inertia);
        info.m_startWorldTransform.setIdentity();
        info.m_startWorldTransform.setOrigin(btVector3(static_cast<float>(start[0]), static_cast<float>(start[1]),
                                                       static_cast<float>(start[2])));
        info.m_linearDamping = scene.damping;
        info.m_restitution = s.restitution;
        info.m_friction = 0.0f;
        bodies.push_back(std::make_unique<btRigidBody>(info));
        btRigidBody& body = *bodies.back();
        if (mass > 0.0f) {
            body.setLinearVelocity(btVector3(static_cast<float>(start[3]), static_cast<float>(start[4]),
                                             static_cast<float>(start[5])));
            body.setActivationState(DISABLE_DEACTIVATION);
        }
        world.addRigidBody(&body);
        if (first == nullptr) {
            first = &body;
        }
    }
    for (std::uint32_t step = 0; step < scene.steps; ++step) {
        world.stepSimulation(scene.dt, 0);
    }
    const btVector3 velocity = first->getLinearVelocity();
    for (const auto& body : bodies) {
        world.removeRigidBody(body.get());
    }
    return velocity;
}

// --- MuJoCo ------------------------------------------------------------------------------

#ifdef TVK_HAVE_MUJOCO
// The scene as a MuJoCo model: moving spheres are bodies with a free joint whose damping
// takes off the same share of velocity per step as this library's damping, fixed spheres and
// planes are world geoms; frictionless contacts (condim 1) whose reference is a spring of
// the particles' penalty stiffness without damping (solref −k 0), semi-implicit Euler.
class MujocoModel {
public:
    explicit MujocoModel(const EngineScene& scene)
    {
        std::ostringstream xml;
        xml << "<mujoco><option timestep=\"" << scene.dt << "\" gravity=\"" << scene.gravity.getX() << ' '
            << scene.gravity.getY() << ' ' << scene.gravity.getZ() << "\" integrator=\"Euler\"/>"
            << "<default><geom condim=\"1\" solref=\"" << -scene.stiffness << " 0\"/></default><worldbody>";
        for (const tvk::InifitePlane& plane : scene.planes) {
            xml << "<geom type=\"plane\" size=\"0 0 1\" pos=\"" << plane.point.getX() << ' ' << plane.point.getY()
                << ' ' << plane.point.getZ() << "\" zaxis=\"" << plane.normal.getX() << ' ' << plane.normal.getY()
                << ' ' << plane.normal.getZ() << "\"/>";
        }
        const double keep = std::pow(1.0 - scene.damping, scene.dt); // velocity kept per step
        for (const EngineScene::Sphere& s : scene.spheres) {
            const tvk::Vector3& p = s.position;
            if (s.inverseMass > 0.0f) {
                const double mass = 1.0 / s.inverseMass;
                xml << "<body pos=\"" << p.getX() << ' ' << p.getY() << ' ' << p.getZ() << "\">"
                    << "<joint type=\"free\" damping=\"" << mass * (1.0 - keep) / scene.dt << "\"/>"
                    << "<geom type=\"sphere\" size=\"" << s.radius << "\" mass=\"" << mass << "\"/></body>";
                moving_.push_back(&s - scene.spheres.data());
            } else {
                xml << "<geom type=\"sphere\" size=\"" << s.radius << "\" pos=\"" << p.getX() << ' ' << p.getY()
                    << ' ' << p.getZ() << "\"/>";
            }
        }
        xml << "</worldbody></mujoco>";
        const std::string text = xml.str();
        auto vfs = std::make_unique<mjVFS>();
        mj_defaultVFS(vfs.get());
        mj_makeEmptyFileVFS(vfs.get(), "scene.xml", static_cast<int>(text.size()));
        std::memcpy(vfs->filedata[mj_findFileVFS(vfs.get(), "scene.xml")], text.data(), text.size());
        char error[1000] = "";
        model_ = mj_loadXML("scene.xml", vfs.get(), error, sizeof error);
        mj_deleteVFS(vfs.get());
        if (model_ == nullptr) {
            throw std::runtime_error(std::string("MuJoCo rejected the scene: ") + error);
        }
    }
    ~MujocoModel() { mj_deleteModel(model_); }
    MujocoModel(const MujocoModel&) = delete;
    MujocoModel& operator=(const MujocoModel&) = delete;

    const mjModel* model() const { return model_; }
    // Scene indices of the moving spheres, in body order.
    const std::vector<std::ptrdiff_t>& moving() const { return moving_; }

private:
    mjModel* model_ = nullptr;
    std::vector<std::ptrdiff_t> moving_;
};

// One member in MuJoCo on `data`, reset to the model's start, the moving spheres set to their
// drawn starts, stepped. Returns sphere 0's final velocity.
tvk::Vector3 runMujocoMember(const EngineScene& scene, const MujocoModel& mujoco, mjData* data, Normals& normals)
{
    const mjModel* model = mujoco.model();
    mj_resetData(model, data);
    for (std::size_t body = 0; body < mujoco.moving().size(); ++body) {
        double start[6];
        scene.draw(scene.spheres[static_cast<std::size_t>(mujoco.moving()[body])], normals, start);
        for (int k = 0; k < 3; ++k) {
            data->qpos[7 * body + k] = start[k];
            data->qvel[6 * body + k] = start[3 + k];
        }
    }
    for (std::uint32_t step = 0; step < scene.steps; ++step) {
        mj_step(model, data);
    }
    return tvk::Vector3(static_cast<float>(data->qvel[0]), static_cast<float>(data->qvel[1]),
                        static_cast<float>(data->qvel[2]));
}
#endif

// --- Scenes --------------------------------------------------------------------------------

// A scene as every contender runs it: this library's ensemble (contact law given), its floor,
// and the engines' members.
class Scene {
public:
    virtual ~Scene() = default;
    virtual const char* name() const = 0;
    /// Member-steps of one ensemble call of the runner.
    virtual double memberSteps() const = 0;
    /// One ensemble call of the runner: `floor` without contact tests.
    virtual void runRunner(unsigned threads, bool batched, bool floor) const = 0;
    /// The engines' scene and how many members they run.
    virtual const EngineScene& engine() const = 0;
    virtual std::uint64_t engineMembers() const = 0;
};

// The two-sphere scene and the rack: 1,000 members of 100 steps, Penalty.
class SpheresScene : public Scene {
public:
    SpheresScene(const char* name, std::vector<SphereStart> starts) : name_(name), starts_(std::move(starts))
    {
        tvk::Physics world;
        tvk::bench::buildSpheres(world, starts_);
        engine_ = engineScene(world, tvk::bench::EnsembleTimeStep, Steps);
    }
    const char* name() const override { return name_; }
    double memberSteps() const override { return static_cast<double>(Members) * Steps; }
    void runRunner(unsigned threads, bool batched, bool floor) const override
    {
        tvk::Physics world;
        tvk::bench::buildSpheres(world, starts_, !floor);
        tvk::EnsembleOptions options;
        options.threads = threads;
        options.batched = batched;
        benchmark::DoNotOptimize(
            tvk::runEnsemble(world, tvk::bench::ensembleRequest(Members, Steps, tvk::ResolveMethod::Penalty), options));
    }
    const EngineScene& engine() const override { return engine_; }
    std::uint64_t engineMembers() const override { return Members; }

private:
    static constexpr std::uint64_t Members = 1000;
    static constexpr std::uint32_t Steps = 100;
    const char* name_;
    std::vector<SphereStart> starts_;
    EngineScene engine_;
};

// The demo's scene and its reference: both contact laws, 2,000 members of 200 steps each.
class DemoScene : public Scene {
public:
    DemoScene() : scene_(demo::builtInScene())
    {
        const std::unique_ptr<tvk::Physics> world = scene_.makeWorld(tvk::ResolveMethod::Penalty);
        engine_ = engineScene(*world, scene_.timeStep, static_cast<std::uint32_t>(scene_.steps));
    }
    const char* name() const override { return "Demo"; }
    double memberSteps() const override { return 2.0 * scene_.monteCarloRuns * scene_.steps; }
    void runRunner(unsigned threads, bool batched, bool floor) const override
    {
        tvk::EnsembleOptions options;
        options.threads = threads;
        options.batched = batched;
        for (const tvk::ResolveMethod law : {tvk::ResolveMethod::Penalty, tvk::ResolveMethod::Impulse}) {
            if (!floor) {
                // With the cloud of positions at the picture's checkpoints, as the demo keeps it.
                benchmark::DoNotOptimize(demo::runMonteCarlo(scene_, law, scene_.steps, scene_.monteCarloRuns,
                                                             std::max(1, scene_.steps / 8), nullptr, options));
                continue;
            }
            // The same records, the particles not collidable and no planes.
            const std::unique_ptr<tvk::Physics> full = scene_.makeWorld(law);
            tvk::Physics world;
            world.getGravity() = full->getGravity();
            world.isGravityActive() = full->isGravityActive();
            world.getDamping() = full->getDamping();
            for (const tvk::Particle& particle : full->getParticleState().particles) {
                const unsigned index = world.addParticle(particle.radius, false);
                world.getParticleState().particles[index] = particle;
            }
            benchmark::DoNotOptimize(tvk::runEnsemble(
                world, demo::referenceRequest(scene_, law, scene_.steps, scene_.monteCarloRuns), options));
        }
    }
    const EngineScene& engine() const override { return engine_; }
    std::uint64_t engineMembers() const override { return 200; }

private:
    demo::Scene scene_;
    EngineScene engine_;
};

const std::vector<std::unique_ptr<Scene>>& scenes()
{
    static const std::vector<std::unique_ptr<Scene>> all = [] {
        std::vector<std::unique_ptr<Scene>> list;
        list.push_back(std::make_unique<SpheresScene>("TwoSpheres", tvk::bench::twoSphereStarts()));
        list.push_back(std::make_unique<SpheresScene>("Rack", tvk::bench::rackStarts()));
        list.push_back(std::make_unique<DemoScene>());
        return list;
    }();
    return all;
}

// --- Benchmarks ----------------------------------------------------------------------------

// `members` members on `threads` threads, each thread taking every threads-th member with
// normal numbers of its own; `runMember(thread, normals)` runs one.
template <typename RunMember>
void splitMembers(std::uint64_t members, unsigned threads, RunMember runMember)
{
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            Normals normals(7 + t);
            for (std::uint64_t m = t; m < members; m += threads) {
                runMember(t, normals);
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
}

enum class Contender { Plain, Batched, Floor, Bullet, MuJoCo };

const char* contenderName(Contender contender)
{
    switch (contender) {
    case Contender::Plain: return "plain";
    case Contender::Batched: return "batched";
    case Contender::Floor: return "floor";
    case Contender::Bullet: return "Bullet";
    case Contender::MuJoCo: return "MuJoCo";
    }
    return "";
}

std::string benchmarkName(const Scene& scene, Contender contender, unsigned threads)
{
    return std::string(scene.name()) + "/" + contenderName(contender) + "/threads:" + std::to_string(threads);
}

void BM_Contender(benchmark::State& state, const Scene* scene, Contender contender, unsigned threads)
{
    double memberSteps = scene->memberSteps();
    if (contender == Contender::Bullet || contender == Contender::MuJoCo) {
        memberSteps = static_cast<double>(scene->engineMembers()) * scene->engine().steps;
    }
#ifdef TVK_HAVE_MUJOCO
    std::unique_ptr<MujocoModel> mujoco;
    std::vector<mjData*> data;
    if (contender == Contender::MuJoCo) {
        mujoco = std::make_unique<MujocoModel>(scene->engine());
        for (unsigned t = 0; t < threads; ++t) {
            data.push_back(mj_makeData(mujoco->model()));
        }
    }
#endif
    for (auto _ : state) {
        switch (contender) {
        case Contender::Plain:
        case Contender::Batched:
        case Contender::Floor:
            scene->runRunner(threads, contender != Contender::Plain, contender == Contender::Floor);
            break;
        case Contender::Bullet:
            splitMembers(scene->engineMembers(), threads, [&](unsigned, Normals& normals) {
                benchmark::DoNotOptimize(runBulletMember(scene->engine(), normals));
            });
            break;
        case Contender::MuJoCo:
#ifdef TVK_HAVE_MUJOCO
            splitMembers(scene->engineMembers(), threads, [&](unsigned t, Normals& normals) {
                benchmark::DoNotOptimize(runMujocoMember(scene->engine(), *mujoco, data[t], normals));
            });
#endif
            break;
        }
    }
#ifdef TVK_HAVE_MUJOCO
    for (mjData* d : data) {
        mj_deleteData(d);
    }
#endif
    state.counters["member_steps"] = benchmark::Counter(memberSteps, benchmark::Counter::kIsIterationInvariantRate);
}

std::vector<Contender> contenders()
{
    std::vector<Contender> list = {Contender::Plain, Contender::Batched, Contender::Floor, Contender::Bullet};
#ifdef TVK_HAVE_MUJOCO
    list.push_back(Contender::MuJoCo);
#endif
    return list;
}

void registerBenchmarks()
{
    for (const auto& scene : scenes()) {
        for (const Contender contender : contenders()) {
            const bool engine = contender == Contender::Bullet || contender == Contender::MuJoCo;
            for (const unsigned threads : {1u, 2u}) {
                benchmark::RegisterBenchmark(benchmarkName(*scene, contender, threads).c_str(), BM_Contender,
                                             scene.get(), contender, threads)
                    ->Iterations(1)->Repetitions(engine ? 3 : 9)->UseRealTime()->MeasureProcessCPUTime()
                    ->Unit(benchmark::kMillisecond)->ReportAggregatesOnly(true);
            }
        }
    }
}

// The console output as usual, and the median wall and CPU time of every benchmark.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    SummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" && !run.error_occurred) {
                const double unit = benchmark::GetTimeUnitMultiplier(run.time_unit);
                medians_[run.run_name.function_name] = {run.GetAdjustedRealTime() / unit,
                                                        run.GetAdjustedCPUTime() / unit};
            }
        }
    }

    /// Median wall-clock and CPU time (s) of a benchmark; zeros when it did not run.
    struct Times {
        double wall = 0.0;
        double cpu = 0.0;
    };
    Times median(const std::string& name) const
    {
        const auto it = medians_.find(name);
        return it != medians_.end() ? it->second : Times{};
    }

private:
    std::map<std::string, Times> medians_;
};

// ns per member-step of a contender: wall clock, and CPU time per thread.
struct PerStep {
    double wall = 0.0;
    double cpu = 0.0;
};

PerStep perStep(const SummaryReporter& reporter, const Scene& scene, Contender contender, unsigned threads)
{
    const SummaryReporter::Times t = reporter.median(benchmarkName(scene, contender, threads));
    double memberSteps = scene.memberSteps();
    if (contender == Contender::Bullet || contender == Contender::MuJoCo) {
        memberSteps = static_cast<double>(scene.engineMembers()) * scene.engine().steps;
    }
    return {1e9 * t.wall / memberSteps, 1e9 * t.cpu / memberSteps / threads};
}

void printSpeedSummary(const SummaryReporter& reporter)
{
    std::printf("\nMedians, ns per member and step: wall clock (CPU time per thread); ratios of the wall clocks "
                "(of the CPU times) from this run.\nfloor: the batched runner with no contact test at all.\n\n");
    std::printf("| scene | threads | plain | batched | floor | Bullet | MuJoCo | batched / floor | plain / batched "
                "| Bullet / batched | MuJoCo / batched |\n|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const auto& scene : scenes()) {
        for (const unsigned threads : {1u, 2u}) {
            const PerStep plain = perStep(reporter, *scene, Contender::Plain, threads);
            const PerStep batched = perStep(reporter, *scene, Contender::Batched, threads);
            const PerStep floor = perStep(reporter, *scene, Contender::Floor, threads);
            const PerStep bullet = perStep(reporter, *scene, Contender::Bullet, threads);
            const PerStep mujoco = perStep(reporter, *scene, Contender::MuJoCo, threads);
            if (!(batched.wall > 0.0)) {
                continue;
            }
            std::printf("| %s | %u | %.1f (%.1f) | %.1f (%.1f) | %.1f (%.1f) | %.0f (%.0f) | %.0f (%.0f) | %.2f (%.2f) "
                        "| %.1f (%.1f) | %.0f (%.0f) | %.0f (%.0f) |\n",
                        scene->name(), threads, plain.wall, plain.cpu, batched.wall, batched.cpu, floor.wall, floor.cpu,
                        bullet.wall, bullet.cpu, mujoco.wall, mujoco.cpu, batched.wall / floor.wall,
                        batched.cpu / floor.cpu, plain.wall / batched.wall, plain.cpu / batched.cpu,
                        bullet.wall / batched.wall, bullet.cpu / batched.cpu, mujoco.wall / batched.wall,
                        mujoco.cpu / batched.cpu);
        }
    }
    for (const auto& scene : scenes()) {
        if (std::string(scene->name()) != "Demo") {
            continue;
        }
        std::printf("\nThe demo's reference (2 x 2,000 members of 200 steps), ms, wall clock (CPU of all threads):\n");
        for (const Contender contender : {Contender::Plain, Contender::Batched, Contender::Floor}) {
            for (const unsigned threads : {1u, 2u}) {
                const SummaryReporter::Times t = reporter.median(benchmarkName(*scene, contender, threads));
                std::printf("  %-8s %u thread%s  %7.1f (%.1f)\n", contenderName(contender), threads,
                            threads > 1 ? "s" : " ", 1e3 * t.wall, 1e3 * t.cpu);
            }
        }
    }
}

// --- Accuracy ------------------------------------------------------------------------------

// Mean and standard deviation per component of a stream of velocities.
struct Spread {
    double sum[3] = {0.0, 0.0, 0.0};
    double squares[3] = {0.0, 0.0, 0.0};
    double count = 0.0;

    void add(double x, double y, double z)
    {
        const double v[3] = {x, y, z};
        for (int i = 0; i < 3; ++i) {
            sum[i] += v[i];
            squares[i] += v[i] * v[i];
        }
        count += 1.0;
    }
    double mean(int i) const { return sum[i] / count; }
    double deviation(int i) const
    {
        return std::sqrt(std::max(0.0, (squares[i] - sum[i] * sum[i] / count) / (count - 1.0)));
    }
};

// A's final velocity, exactly: b = z_B − z_A ~ N(0.25, 2 σ²), sin θ = b, v = 0.9 cos θ
// (cos θ, 0, −sin θ).
Spread exactVelocitiesOfA()
{
    Normals normals(11);
    Spread spread;
    const double sigma = tvk::bench::StartSigma;
    for (int k = 0; k < 1000000; ++k) {
        const double zA = sigma * normals.next();
        const double zB = 0.25 + sigma * normals.next();
        const double s = zB - zA;
        const double c = std::sqrt(1.0 - s * s);
        spread.add(0.9 * c * c, 0.0, -0.9 * c * s);
    }
    return spread;
}

void printAccuracy()
{
    constexpr std::uint64_t Members = 1000;
    std::printf("\nSphere A's final velocity in the two-sphere scene, %llu members (m/s): mean (spread)\n\n",
                static_cast<unsigned long long>(Members));
    std::printf("| source | vx | vz |\n|---|---|---|\n");
    const auto row = [](const char* source, double mx, double sx, double mz, double sz) {
        std::printf("| %s | %.4f (%.4f) | %.4f (%.4f) |\n", source, mx, sx, mz, sz);
    };
    const Spread exact = exactVelocitiesOfA();
    row("exact", exact.mean(0), exact.deviation(0), exact.mean(2), exact.deviation(2));
    for (const tvk::ResolveMethod law : {tvk::ResolveMethod::Impulse, tvk::ResolveMethod::Penalty}) {
        tvk::Physics world;
        tvk::bench::buildSpheres(world, tvk::bench::twoSphereStarts());
        const tvk::EnsembleResult result = tvk::runEnsemble(world, tvk::bench::ensembleRequest(Members, 100, law));
        const tvk::BodyStatistics& a = result.bodies[0];
        row(law == tvk::ResolveMethod::Impulse ? "runner, Impulse" : "runner, Penalty", a.meanVelocity.x(),
            std::sqrt(a.covariance(3, 3)), a.meanVelocity.z(), std::sqrt(a.covariance(5, 5)));
    }
    const Scene& twoSpheres = *scenes().front();
    Spread bullet;
    Normals normals(7);
    for (std::uint64_t m = 0; m < Members; ++m) {
        const btVector3 v = runBulletMember(twoSpheres.engine(), normals);
        bullet.add(v.x(), v.y(), v.z());
    }
    row("Bullet loop", bullet.mean(0), bullet.deviation(0), bullet.mean(2), bullet.deviation(2));
#ifdef TVK_HAVE_MUJOCO
    const MujocoModel mujoco(twoSpheres.engine());
    mjData* data = mj_makeData(mujoco.model());
    Spread spread;
    Normals mujocoNormals(7);
    for (std::uint64_t m = 0; m < Members; ++m) {
        const tvk::Vector3 v = runMujocoMember(twoSpheres.engine(), mujoco, data, mujocoNormals);
        spread.add(v.getX(), v.getY(), v.getZ());
    }
    mj_deleteData(data);
    row("MuJoCo loop", spread.mean(0), spread.deviation(0), spread.mean(2), spread.deviation(2));
#endif
}

} // namespace

int main(int argc, char** argv)
{
    registerBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printSpeedSummary(reporter);
    printAccuracy();
    benchmark::Shutdown();
    return 0;
}
