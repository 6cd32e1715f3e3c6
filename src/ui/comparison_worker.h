#pragma once

#include "compare/comparison.h"
#include "view/pyramid.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessaline::ui {

// A composed sheet ready to be shown: its pyramid, whose level 0 is the sheet.
using ReadySheet = std::shared_ptr<const view::Pyramid>;
using SharedComparison = std::shared_ptr<const compare::Comparison>;

// Composes the sheets of comparison runs on a thread of its own, so that the
// window keeps answering while they are made.
//
// It does two kinds of work. The pass of the latest run composes every sheet
// in order, the way a comparison run does, and makes the run's first sheet
// ready to show. Asked-for sheets are made ready to show for any run, the
// sheet on show and its neighbours. Asked-for sheets come before the pass,
// except the run's first sheet, which is what the user waits for after every
// run starts. Only the sheets made ready are kept; the pass composes the others
// into one buffer and drops them.
//
// Each run is known by a number that grows with every run; every report
// carries it, so that the receiver can drop the reports of runs it no longer
// wants. Reports are called on the worker's thread, in the order the work is
// done; they must not call back into the worker.
class ComparisonWorker {
public:
    struct Reports {
        // The pass is about to compose sheet `index` (from 0)...
        std::function<void(std::uint64_t run, std::size_t index)> composing;
        // ...and has composed it, `width` x `height` pixels, finding these
        // change regions (and those found beyond the ones listed) and, when
        // the run aligns, this alignment (nothing for a sheet on one side
        // only).
        std::function<void(std::uint64_t run, std::size_t index, int width, int height,
                           std::vector<compare::ChangeRegion> regions,
                           compare::UnlistedRegions unlisted,
                           std::optional<compare::SheetAlignment> alignment)>
            composed;
        // Sheet `index` of `run` is ready to show.
        std::function<void(std::uint64_t run, std::size_t index, ReadySheet sheet)> ready;
        // The pass composed the run's last sheet.
        std::function<void(std::uint64_t run)> finished;
        // Composing sheet `index` of `run` failed, with this text, in the
        // pass (which ends there) or for an ask.
        std::function<void(std::uint64_t run, std::size_t index, bool ofPass,
                           const std::string& text)>
            failed;
        // Called on the worker's thread just before each sheet is composed;
        // empty in the program. Tests hold the worker here to order events.
        std::function<void(std::uint64_t run, std::size_t index)> beforeComposing;
    };

    explicit ComparisonWorker(Reports reports);
    // Stops the thread; work under way is finished first, its reports made.
    ~ComparisonWorker();
    ComparisonWorker(const ComparisonWorker&) = delete;
    ComparisonWorker& operator=(const ComparisonWorker&) = delete;

    // Starts the pass of `run`, numbered `number` (greater than every number
    // before), in place of any pass still going, which stops before its next
    // sheet. With `findRegions`, the pass finds each sheet's change regions.
    void startPass(std::uint64_t number, SharedComparison run, bool findRegions);
    // The sheets of `run` (numbered `number`) to make ready, the most wanted
    // first. Replaces the sheets asked for before, except the one being made
    // now, which is not made twice.
    void ask(std::uint64_t number, SharedComparison run, const std::vector<std::size_t>& indices);
    // Gets the memory for composing and showing width x height sheets ready,
    // when there is nothing else to do: the first sheet of the next run then
    // finds it there instead of waiting for fresh memory. The window asks for
    // it as soon as a drawing is read, often while the other one still is.
    void prepare(int width, int height);
    // The worker waits after it has made a run's first sheet ready, so that
    // showing the sheet has both cores; this lets it go on. Starting a pass
    // lets it go on too.
    void resume();

private:
    struct Pass {
        std::uint64_t number = 0;
        SharedComparison run;
        std::size_t next = 0;
        bool active = false;
        bool findRegions = false;
    };
    struct Asked {
        std::uint64_t number = 0;
        SharedComparison run;
        std::deque<std::size_t> indices;
    };
    struct Task {
        std::uint64_t number = 0;
        SharedComparison run;
        std::size_t index = 0;
        bool ofPass = false;
        bool makeReady = false;
        bool findRegions = false;
        // The pass ends with this task.
        bool lastOfPass = false;
        // Not a sheet: the memory for sheets of this size.
        bool prepare = false;
        int width = 0;
        int height = 0;
    };

    // Pyramids the window has given up, kept to be made into the next ones:
    // fresh memory costs page faults that take longer than composing into
    // memory that is there already. Shared with the ready sheets' deleters,
    // which may outlive the worker.
    struct Spares {
        std::mutex lock;
        std::vector<std::unique_ptr<view::Pyramid>> pyramids;
    };
    // A spare pyramid, or null when there is none.
    std::unique_ptr<view::Pyramid> takeSpare();
    // Keeps `pyramid` among `spares` if there is room, else lets it go.
    static void keepSpare(Spares& spares, std::unique_ptr<view::Pyramid> pyramid);
    // The pyramid as a ready sheet, which goes back to the spares when the
    // last holder lets it go.
    ReadySheet share(std::unique_ptr<view::Pyramid> pyramid);

    void work();
    // Under the lock: the next task, or nothing when there is none.
    bool nextTask(Task& task);
    void perform(const Task& task);
    void prepareMemory(int width, int height);

    Reports m_reports;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_waitingForShow = false;
    // A size to prepare the memory for (width 0: none asked).
    int m_prepareWidth = 0;
    int m_prepareHeight = 0;
    Pass m_pass;
    Asked m_asked;
    // The asked-for sheet being made now, so that a new ask leaves it out.
    std::uint64_t m_makingNumber = 0;
    std::size_t m_makingIndex = 0;
    bool m_making = false;

    // Used by the thread alone. The unpacked pages are kept between runs:
    // the next run's first sheet needs them at once, and fresh memory for
    // them would cost more than composing. The pass composes into a spare
    // pyramid's sheet, or into its own buffer, released when there is nothing
    // left to do.
    compare::Comparison::Scratch m_scratch;
    compare::ComposedSheet m_passSheet;

    std::shared_ptr<Spares> m_spares = std::make_shared<Spares>();
    std::thread m_thread;
};

} // namespace tessaline::ui
