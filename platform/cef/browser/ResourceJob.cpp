// Resource handlers on IO feeding WebKit on the main context.
#include "ResourceJob.h"

#include <cstring>

#include "BrowserRuntime.h"
#include "CefErrorCode.h"
#include "CefTask.h"

namespace plat::cef {

// ----- the stream WebKit reads -----

namespace {

// GLib hands a source's data from thread to thread under locks of its own, which ThreadSanitizer does not
// see; attaching under this lock and taking it again before the work runs makes the handover visible.
std::mutex g_handover;

// Runs the work once on the context's thread.
void invokeOn(GMainContext* context, std::function<void()> work) {
    // The work moves to the heap because it outlives this call. The source owns it from here on,
    // and its destroy notify deletes it, whether the source ran or was destroyed first.
    auto* w = new std::function<void()>(std::move(work));
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer d) -> gboolean {
            { std::lock_guard<std::mutex> lock(g_handover); }
            (*static_cast<std::function<void()>*>(d))();
            // Removes the source after its single run, which also triggers the destroy notify.
            return G_SOURCE_REMOVE;
        },
        w, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
    {
        std::lock_guard<std::mutex> lock(g_handover);
        g_source_attach(source, context);
    }
    // The context holds its own reference once the source is attached, so the one from creation is
    // given back.
    g_source_unref(source);
}

// GObject allocates this struct as zeroed memory and runs no C++ constructors, so it holds a plain
// pointer to a heap shared_ptr, which streamFinalize must delete. The parent has to stay the first
// member for the casts between the two types to hold.
struct CorvoResourceStream {
    GInputStream parent;
    std::shared_ptr<ResourceJob>* job;
};

struct CorvoResourceStreamClass {
    GInputStreamClass parent_class;
};

GType corvo_resource_stream_get_type();
// Generates the type registration, which calls the class_init and init functions below, and the
// parent class pointer that streamFinalize chains to.
G_DEFINE_TYPE(CorvoResourceStream, corvo_resource_stream, G_TYPE_INPUT_STREAM)

std::shared_ptr<ResourceJob> jobOf(GInputStream* stream) {
    auto* self = reinterpret_cast<CorvoResourceStream*>(stream);
    // Returns a copy, so the job stays alive for the caller even if the stream lets go of it
    // meanwhile. Null before openStream has set the job.
    return self->job ? *self->job : nullptr;
}

// Runs when the last reference to the stream goes. A body that nobody will read any further is
// cancelled before the stream gives up its share of the job.
void streamFinalize(GObject* object) {
    auto* self = reinterpret_cast<CorvoResourceStream*>(object);
    if (self->job) {
        if (!(*self->job)->ended()) (*self->job)->cancel();
        delete self->job;
        self->job = nullptr;
    }
    // Must come last: the parent's finalize ends the instance, and self is not to be used after
    // it.
    G_OBJECT_CLASS(corvo_resource_stream_parent_class)->finalize(object);
}

// Synchronous reads would block the main thread on the handler: only asynchronous reads are served.
gssize streamRead(GInputStream*, void*, gsize, GCancellable*, GError** error) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "read asynchronously");
    return -1;
}

void onReadCancelled(GCancellable*, gpointer data) {
    // Any thread may cancel; the job is told on its main context.
    std::weak_ptr<ResourceJob> weak = *static_cast<std::weak_ptr<ResourceJob>*>(data);
    // The weak pointer is captured by value because the one behind data belongs to the signal
    // connection and may be deleted before the idle source runs.
    invokeOn(g_main_context_default(), [weak] {
        if (auto job = weak.lock()) job->cancel();
    });
}

// Every early return completes the task and drops its reference. On the last path the reference
// passes to job->read, so nothing here may unref it afterwards.
void streamReadAsync(GInputStream* stream, void* buffer, gsize count, int, GCancellable* cancellable,
                     GAsyncReadyCallback callback, gpointer userData) {
    GTask* task = g_task_new(stream, cancellable, callback, userData);
    auto job = jobOf(stream);
    // Zero bytes is how a GInputStream reports the end of the body, so a reader that asks again
    // after the end keeps getting 0 and the handler is not called.
    if (!job || job->ended() || count == 0) {
        g_task_return_int(task, 0);
        g_object_unref(task);
        return;
    }
    if (g_task_return_error_if_cancelled(task)) {
        g_object_unref(task);
        return;
    }
    if (cancellable) {
        // Weak, so a cancellable that lives long does not keep the job alive. The connection owns
        // this heap copy and frees it through the destroy notify.
        auto* weak = new std::weak_ptr<ResourceJob>(job);
        g_cancellable_connect(cancellable, G_CALLBACK(onReadCancelled), weak,
                              [](gpointer d) { delete static_cast<std::weak_ptr<ResourceJob>*>(d); });
    }
    job->read(buffer, count, task);
}

gssize streamReadFinish(GInputStream*, GAsyncResult* result, GError** error) {
    return g_task_propagate_int(G_TASK(result), error);
}

// Closing before the end abandons the body. It reports success in every case and leaves the error
// unset.
gboolean streamClose(GInputStream* stream, GCancellable*, GError**) {
    if (auto job = jobOf(stream); job && !job->ended()) job->cancel();
    return TRUE;
}

// The close itself is done at once; the task just carries the result back to the caller's
// callback.
void streamCloseAsync(GInputStream* stream, int, GCancellable* cancellable, GAsyncReadyCallback callback,
                      gpointer userData) {
    GTask* task = g_task_new(stream, cancellable, callback, userData);
    streamClose(stream, cancellable, nullptr);
    g_task_return_boolean(task, TRUE);
    g_object_unref(task);
}

gboolean streamCloseFinish(GInputStream*, GAsyncResult* result, GError** error) {
    return g_task_propagate_boolean(G_TASK(result), error);
}

void corvo_resource_stream_class_init(CorvoResourceStreamClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = streamFinalize;
    GInputStreamClass* input = G_INPUT_STREAM_CLASS(klass);
    input->read_fn = streamRead;
    input->read_async = streamReadAsync;
    input->read_finish = streamReadFinish;
    input->close_fn = streamClose;
    input->close_async = streamCloseAsync;
    input->close_finish = streamCloseFinish;
}

void corvo_resource_stream_init(CorvoResourceStream* self) { self->job = nullptr; }

}  // namespace

// ----- the handler's callback -----

class ResourceJob::Callback : public CefCallback {
public:
    // The step tells ioContinue what this callback was waiting for. One made for AwaitingHead has
    // no effect once the job is Streaming, so a late or repeated Continue is harmless.
    Callback(std::weak_ptr<ResourceJob> job, Step step) : job_(std::move(job)), step_(step) {}
    // Posts even when called on IO, so ioContinue runs after the handler's current call has
    // returned. If ReadResponse calls Continue and then reports 0 bytes, ioRead sets AwaitingData
    // first and the posted task then finds the step it expects.
    void Continue() override {
        // Copies, not this: the handler may release the callback before the task runs.
        auto job = job_;
        const Step step = step_;
        CefPostTask(TID_IO, CefCreateClosureTask([job, step] {
                        if (auto j = job.lock()) j->ioContinue(step);
                    }));
    }
    void Cancel() override {
        auto job = job_;
        CefPostTask(TID_IO, CefCreateClosureTask([job] {
                        if (auto j = job.lock()) j->ioHandlerCancelled();
                    }));
    }

private:
    std::weak_ptr<ResourceJob> job_;
    Step step_;
    IMPLEMENT_REFCOUNTING(Callback);
};

// ----- the job -----

ResourceJob::ResourceJob(CefRefPtr<CefRequest> request, HandlerFinder findHandler, HeadReady headReady)
    : context_(g_main_context_ref_thread_default()),
      request_(std::move(request)),
      findHandler_(std::move(findHandler)),
      headReady_(std::move(headReady)) {}

ResourceJob::~ResourceJob() {
    if (pendingRead_) g_object_unref(pendingRead_);
    g_main_context_unref(context_);
}

std::shared_ptr<ResourceJob> ResourceJob::start(CefRefPtr<CefRequest> request, HandlerFinder findHandler,
                                                HeadReady headReady) {
    // The constructor is private, so std::make_shared cannot reach it.
    std::shared_ptr<ResourceJob> job(
        new ResourceJob(std::move(request), std::move(findHandler), std::move(headReady)));
    // The task does not keep the job alive: if the caller drops the job before IO gets to it, no
    // handler is looked up.
    std::weak_ptr<ResourceJob> weak = job;
    if (!CefPostTask(TID_IO, CefCreateClosureTask([weak] {
                         if (auto j = weak.lock()) j->ioStart();
                     }))) {
        // Without an IO task nothing else would answer, so the error head is sent from here. It
        // goes through the context like any other, so headReady runs after start has returned.
        Head head;
        head.error = ERR_ABORTED;
        job->deliverHead(head);
    }
    return job;
}

// Locked because IO sets ended_ while the stream asks from the main context. A cancelled job
// counts as ended too, even before IO has dealt with the cancel.
bool ResourceJob::ended() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_ || cancelled_;
}

// The work passed in captures a raw this. That holds because the shared pointer locked inside the
// source keeps the job alive while the work runs.
void ResourceJob::onMain(std::function<void()> work) {
    std::weak_ptr<ResourceJob> weak = weak_from_this();
    invokeOn(context_, [weak, work = std::move(work)] {
        // Work for a job that is gone has nobody to reach.
        if (auto job = weak.lock()) work();
    });
}

void ResourceJob::ioStart() {
    if (step_ != Step::Starting) return;
    bool cancelled = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled = cancelled_;
    }
    // Cancelled before IO got here: the finder is not run and no handler hears of the request.
    if (cancelled) return ioFinish();
    handler_ = findHandler_ ? findHandler_() : nullptr;
    // Also releases whatever the finder captured, here on IO.
    findHandler_ = nullptr;
    if (!handler_) {
        Head head;
        head.error = ERR_UNKNOWN_URL_SCHEME;
        step_ = Step::Done;
        deliverHead(head);
        return ioFinish();
    }
    // The same step is stored in the callback below, which is what lets its Continue pass the
    // check in ioContinue.
    step_ = Step::AwaitingHead;
    if (!handler_->ProcessRequest(request_, new Callback(weak_from_this(), Step::AwaitingHead))) {
        step_ = Step::Done;
        Head head;
        head.error = ERR_ABORTED;
        deliverHead(head);
        ioFinish();
    }
}

// Resumes after the handler's Continue. From AwaitingData it repeats the read that found nothing;
// from AwaitingHead it collects the response head.
void ResourceJob::ioContinue(Step waitingStep) {
    if (step_ != waitingStep || !handler_) return;
    if (step_ == Step::AwaitingData) {
        // ioRead returns at once in any step but Streaming, so this comes first. wanted_ still
        // holds the size of the unanswered read.
        step_ = Step::Streaming;
        return ioRead();
    }
    CefRefPtr<CefResponse> response = CefResponse::Create();
    int64_t length = -1;
    CefString redirect;
    handler_->GetResponseHeaders(response, length, redirect);
    Head head;
    if (!redirect.empty()) {
        // A program's scheme answers for itself: it may not send the page elsewhere.
        runtime::log(LOGSEVERITY_WARNING,
                     "refused redirect of " + request_->GetURL().ToString() + " to " + redirect.ToString());
        head.error = ERR_UNSAFE_REDIRECT;
        step_ = Step::Done;
        deliverHead(head);
        // The handler had accepted the request, so it is told that nothing more will be asked of
        // it.
        handler_->Cancel();
        return ioFinish();
    }
    // A handler that leaves the status at 0 is taken to mean 200.
    head.status = response->GetStatus() ? response->GetStatus() : 200;
    head.statusText = response->GetStatusText().ToString();
    head.mimeType = response->GetMimeType().ToString();
    CefResponse::HeaderMap headers;
    response->GetHeaderMap(headers);
    // Inserts into a multimap, so a header name that occurs twice keeps both values.
    for (const auto& [name, value] : headers) head.headers.emplace(name.ToString(), value.ToString());
    // Any negative length becomes -1, unknown; 0 stays 0, a body known to be empty.
    head.length = length < 0 ? -1 : length;
    step_ = Step::Streaming;
    deliverHead(head);
}

// The handler gave up by itself, so its Cancel is not called in return. Whatever WebKit is waiting
// for is answered with an error: the head in AwaitingHead, otherwise a pending read. Without a
// pending read deliverRead does nothing.
void ResourceJob::ioHandlerCancelled() {
    if (step_ == Step::Done || step_ == Step::Starting) return;
    const bool headPending = step_ == Step::AwaitingHead;
    step_ = Step::Done;
    if (headPending) {
        Head head;
        head.error = ERR_ABORTED;
        deliverHead(head);
    } else {
        deliverRead({}, true);
    }
    ioFinish();
}

// Answers the one outstanding read, whose size is in wanted_; 0 there means that nobody is
// waiting.
void ResourceJob::ioRead() {
    if (step_ != Step::Streaming || wanted_ == 0 || !handler_) return;
    ioBuffer_.resize(wanted_);
    int read = 0;
    const bool more = handler_->ReadResponse(ioBuffer_.data(), static_cast<int>(wanted_), read,
                                             new Callback(weak_from_this(), Step::AwaitingData));
    // False from the handler ends the body. It is delivered as a successful read of 0 bytes, the
    // stream's end mark.
    if (!more || read < 0) {
        step_ = Step::Done;
        wanted_ = 0;
        deliverRead({}, false);
        return ioFinish();
    }
    // True with 0 bytes means not yet. wanted_ is left as it is, so ioContinue can run the same
    // read again.
    if (read == 0) {
        step_ = Step::AwaitingData;
        return;
    }
    // Keeps the copy within both buffers: a handler that claims 5000 bytes for a read of 4096
    // delivers 4096.
    const size_t n = std::min(static_cast<size_t>(read), wanted_);
    wanted_ = 0;
    deliverRead(std::vector<char>(ioBuffer_.begin(), ioBuffer_.begin() + static_cast<ptrdiff_t>(n)), false);
}

// The handler's Cancel is skipped in Starting, when there is no handler yet, and in Done, when it
// has already finished or been told.
void ResourceJob::ioCancel() {
    if (step_ != Step::Done && step_ != Step::Starting && handler_) handler_->Cancel();
    step_ = Step::Done;
    ioFinish();
}

// Ends the job on IO and may run more than once. A read delivered just before still reaches the
// stream, because deliverRead does not look at ended_.
void ResourceJob::ioFinish() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
    }
    // The handler is let go on IO, where it lived.
    handler_ = nullptr;
    findHandler_ = nullptr;
}

void ResourceJob::deliverHead(const Head& head) {
    onMain([this, head] {
        // These checks run on the main context, where cancel also runs, so no cancel can slip in
        // between them and the call to headReady_.
        if (headDelivered_) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (cancelled_) return;
        }
        headDelivered_ = true;
        // Moved out first: the callback may cancel the job, which clears headReady_, and must not
        // destroy the function that is running.
        if (auto ready = std::move(headReady_)) ready(head);
    });
}

// The bytes travel in a vector of their own, since the reader's buffer may be written just while
// its read is pending.
void ResourceJob::deliverRead(std::vector<char> bytes, bool failed) {
    onMain([this, bytes = std::move(bytes), failed] {
        // Takes the task out before completing it, so the reader's callback can start the next
        // read. If cancel took it first this is null, and the buffer, which may be gone by then,
        // is not touched.
        GTask* task = std::exchange(pendingRead_, nullptr);
        if (!task) return;
        if (failed) {
            g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_FAILED, "the resource handler cancelled");
        } else {
            if (!bytes.empty()) std::memcpy(readBuffer_, bytes.data(), bytes.size());
            g_task_return_int(task, static_cast<gssize>(bytes.size()));
        }
        g_object_unref(task);
    });
}

// The stream holds a strong reference, so the job lives at least as long as the stream.
GInputStream* ResourceJob::openStream() {
    auto* stream = static_cast<CorvoResourceStream*>(g_object_new(corvo_resource_stream_get_type(), nullptr));
    stream->job = new std::shared_ptr<ResourceJob>(shared_from_this());
    return G_INPUT_STREAM(stream);
}

// Takes over the caller's reference to the task. It is dropped here on refusal, otherwise by
// deliverRead or cancel.
void ResourceJob::read(void* buffer, size_t count, GTask* task) {
    if (pendingRead_) {
        g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_PENDING, "a read is pending");
        g_object_unref(task);
        return;
    }
    pendingRead_ = task;
    readBuffer_ = buffer;
    std::weak_ptr<ResourceJob> weak = weak_from_this();
    const bool posted = CefPostTask(TID_IO, CefCreateClosureTask([weak, count] {
                                        auto job = weak.lock();
                                        if (!job) return;
                                        // Set inside the task because wanted_ belongs to the IO
                                        // thread.
                                        job->wanted_ = count;
                                        job->ioRead();
                                    }));
    // With no IO task to answer it, the read is failed instead of staying pending for good.
    if (!posted) deliverRead({}, true);
}

void ResourceJob::cancel() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (cancelled_) return;
        cancelled_ = true;
    }
    headReady_ = nullptr;
    // Done with mutex_ released: the reader's callback may call ended(), which takes the same
    // lock.
    if (GTask* task = std::exchange(pendingRead_, nullptr)) {
        g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_CANCELLED, "cancelled");
        g_object_unref(task);
    }
    // Holds the job until IO has told the handler.
    auto self = shared_from_this();
    CefPostTask(TID_IO, CefCreateClosureTask([self] { self->ioCancel(); }));
}

}  // namespace plat::cef
