"""Throw-away certificate authorities for the simulated cloud.

Each TestCA lives in its own temporary directory and is made with the
openssl command line: a self-signed root and, on request, server
certificates for 127.0.0.1 (as IP address and as DNS name) signed by it.

Several simulators can share one CA, so that a client trusts a single file:
TestCA(directory=d, reuse=True) creates the CA in d only if it is not there
yet (under a file lock), and TestCA(ca_file=..., key_file=...) signs with an
existing CA. Give each simulator its own certificate label.
"""

import contextlib
import fcntl
import os
import shutil
import subprocess
import tempfile


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


class TestCA:
    __test__ = False  # not a pytest test class

    def __init__(self, name="zarvo-sim-test-ca", directory=None, reuse=False,
                 ca_file=None, key_file=None):
        """reuse: keep a CA that directory already holds. ca_file/key_file: sign
        with that existing CA (server certificates go to directory or a
        temporary one)."""
        self._own_dir = directory is None
        self.dir = directory or tempfile.mkdtemp(prefix="zarvo-ca-")
        self.name = name
        if (ca_file is None) != (key_file is None):
            raise ValueError("ca_file and key_file go together")
        if ca_file is not None:
            self.ca_file = os.path.abspath(ca_file)
            self.key_file = os.path.abspath(key_file)
            return
        self.key_file = os.path.join(self.dir, "ca.key")
        self.ca_file = os.path.join(self.dir, "ca.pem")
        with self._dir_lock():
            if reuse and os.path.exists(self.ca_file) and os.path.exists(self.key_file):
                return
            _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256",
                     "-days", "2", "-subj", "/CN=" + name,
                     "-keyout", self.key_file, "-out", self.ca_file, cwd=self.dir)

    @contextlib.contextmanager
    def _dir_lock(self):
        # Serialises CA creation and signing between processes sharing the directory.
        with open(os.path.join(self.dir, ".lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            try:
                yield
            finally:
                fcntl.flock(lock, fcntl.LOCK_UN)

    def server_cert(self, label="server", host="127.0.0.1"):
        """Returns (cert_file, key_file) for a server named host."""
        key = os.path.join(self.dir, label + ".key")
        csr = os.path.join(self.dir, label + ".csr")
        crt = os.path.join(self.dir, label + ".pem")
        ext = os.path.join(self.dir, label + ".ext")
        with open(ext, "w") as f:
            f.write("subjectAltName=IP:%s,DNS:%s\n" % (host, host))
            f.write("basicConstraints=CA:FALSE\n")
            f.write("keyUsage=digitalSignature,keyEncipherment\n")
            f.write("extendedKeyUsage=serverAuth\n")
        # A serial file per label: a random serial for each certificate, and
        # nothing written beside a CA file that may live elsewhere.
        srl = os.path.join(self.dir, label + ".srl")
        with self._dir_lock():
            _openssl("req", "-newkey", "rsa:2048", "-nodes", "-sha256",
                     "-subj", "/CN=" + host, "-keyout", key, "-out", csr, cwd=self.dir)
            _openssl("x509", "-req", "-in", csr, "-CA", self.ca_file, "-CAkey", self.key_file,
                     "-CAserial", srl, "-CAcreateserial", "-days", "2", "-sha256",
                     "-extfile", ext, "-out", crt, cwd=self.dir)
        return crt, key

    def cleanup(self):
        if self._own_dir:
            shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.cleanup()
