/*
 * Runs a throwaway PostgreSQL cluster as child processes of the tests and talks to it through
 * libpq. The first successful call of shared() builds the cluster: start() makes a directory, lets
 * initdb finish, launches the server and polls until it accepts connections. Only then can
 * create_database() and query() work; both open a new connection for the statement they run. The
 * directory and the server's process id are what the destructor needs to undo it all, which
 * happens when the static cluster is destroyed at exit.
 */
#include "test/test_postgres.hpp"

#include <libpq-fe.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quorvix::server::testing {

namespace {

std::filesystem::path bin_dir() {
    if (const char* dir = std::getenv("QUORVIX_POSTGRES_BIN")) return dir;
    return "/usr/lib/postgresql/15/bin";
}

struct account {
    uid_t uid;
    gid_t gid;
};

// Who runs PostgreSQL: this process's own user, or "nobody" for root.
std::optional<account> unprivileged_account() {
    if (::geteuid() != 0) return std::nullopt;
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) throw std::runtime_error("the tests run as root and there is no user \"nobody\"");
    return account{nobody->pw_uid, nobody->pw_gid};
}

// Starts `args` as the unprivileged account; with `tied`, the child is killed when this thread's
// process ends, so a crashed test leaves no server behind.
pid_t spawn(const std::vector<std::string>& args, const std::filesystem::path& log, bool tied) {
    // execv wants mutable pointers, so argv points into `copy`, which must stay alive and
    // unchanged until the exec. The array and the account are prepared before the fork, leaving
    // the child little more than system calls.
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto who = unprivileged_account();
    // Taken before the fork: if the parent dies before prctl takes effect, no signal comes, but
    // getppid() no longer matches and the child exits.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Groups go first and the user last, because after setuid the process may no longer change
        // its groups.
        if (who && (::setgroups(0, nullptr) != 0 || ::setgid(who->gid) != 0 || ::setuid(who->uid) != 0)) ::_exit(126);
        // Set after the user change, which clears it.
        if (tied && (::prctl(PR_SET_PDEATHSIG, SIGQUIT) != 0 || ::getppid() != parent)) ::_exit(125);
        // Opened after the user change, so a new log belongs to the account; appending lets initdb
        // and the server share it.
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (out >= 0) {
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A death by signal becomes 128 plus its number, so 0 still means a clean exit only.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct connection_deleter {
    void operator()(PGconn* c) const { PQfinish(c); }
};
struct result_deleter {
    void operator()(PGresult* r) const { PQclear(r); }
};

}  // namespace

postgres_cluster* postgres_cluster::shared(std::string& why) {
    if (!std::filesystem::exists(bin_dir() / "initdb")) {
        why = "PostgreSQL is not installed (" + (bin_dir() / "initdb").string() +
              " is missing; scripts/install-deps installs postgresql-15)";
        return nullptr;
    }
    // If start() throws, the static stays uninitialised and the next call tries again. Linux ties
    // the parent-death signal to the forking thread, so that thread must outlive the tests.
    static std::unique_ptr<postgres_cluster> cluster = [] {
        std::unique_ptr<postgres_cluster> made(new postgres_cluster());
        made->start();
        return made;
    }();
    return cluster.get();
}

void postgres_cluster::start() {
    // As root, /tmp rather than $TMPDIR, which may sit under a directory "nobody" cannot enter.
    const auto base = unprivileged_account() ? std::filesystem::path("/tmp") : std::filesystem::temp_directory_path();
    std::string pattern = (base / "quorvix-pg-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_dir = pattern;
    // mkdtemp makes the directory for its owner alone, so without the chown the other account
    // could not enter it.
    if (const auto who = unprivileged_account()) {
        if (::chown(m_dir.c_str(), who->uid, who->gid) != 0) throw std::runtime_error("cannot chown " + m_dir.string());
    }
    const auto log = m_dir / "log";
    const int made = wait_for(spawn({(bin_dir() / "initdb").string(), "-D", (m_dir / "data").string(), "-U", "postgres",
                                     "-A", "trust", "-E", "UTF8", "--locale=C", "--no-sync", "--no-instructions"},
                                    log, false));
    if (made != 0) throw std::runtime_error("initdb failed; see " + log.string());
    // Only the Unix socket in the private directory: nothing listens on the network, and
    // clusters of tests running side by side never meet.
    m_pid = spawn({(bin_dir() / "postgres").string(), "-D", (m_dir / "data").string(), "-k", m_dir.string(), "-c",
                   "listen_addresses=", "-p", "5432", "-c", "fsync=off", "-c", "max_connections=100", "-c",
                   "shared_buffers=16MB"},
                  log, true);
    const auto conninfo = uri("postgres");
    // 600 attempts with 50 ms between them give the 30 s of the message below.
    for (int attempt = 0; attempt < 600; ++attempt) {
        if (PQping(conninfo.c_str()) == PQPING_OK) return;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // The process is already reaped; forgetting its id keeps the destructor from
            // signalling or awaiting it.
            m_pid = -1;
            throw std::runtime_error("PostgreSQL exited at start; see " + log.string());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("PostgreSQL did not start within 30 s; see " + log.string());
}

postgres_cluster::~postgres_cluster() {
    // The guard matters: kill() with -1 would address every process this user may signal.
    if (m_pid > 0) {
        // SIGQUIT is the immediate shutdown: nothing here needs to survive.
        ::kill(m_pid, SIGQUIT);
        // Waiting first keeps the server from writing into the directory while it is removed.
        wait_for(m_pid);
    }
    std::error_code ignored;
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ignored);
}

std::string postgres_cluster::uri(const std::string& database) const {
    // A host that begins with a slash is a socket directory to libpq; the port only selects the
    // socket's file name there.
    return "postgresql:///" + database + "?host=" + m_dir.string() + "&port=5432&user=postgres";
}

std::string postgres_cluster::create_database() {
    const auto name = "quorvix_test_" + std::to_string(++m_databases);
    (void)query("postgres", "CREATE DATABASE " + name);
    return name;
}

std::string postgres_cluster::query(const std::string& database, const std::string& sql) {
    std::unique_ptr<PGconn, connection_deleter> conn(PQconnectdb(uri(database).c_str()));
    if (PQstatus(conn.get()) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn.get()));
    std::unique_ptr<PGresult, result_deleter> res(PQexec(conn.get(), sql.c_str()));
    const auto status = PQresultStatus(res.get());
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        throw std::runtime_error(sql + ": " + PQresultErrorMessage(res.get()));
    }
    // A statement without rows, such as CREATE DATABASE, gives the same "" as an empty result.
    if (status == PGRES_COMMAND_OK || PQntuples(res.get()) == 0) return "";
    return PQgetvalue(res.get(), 0, 0);
}

}  // namespace quorvix::server::testing
