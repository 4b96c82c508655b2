#!/bin/bash
# One record of a publication job file per array task. Submit it with one task per record:
#   sbatch --array=0-$(( $(vadirozev jobs day.json) - 1 )) publish-array.sbatch day.json
# Every node must see the job file, the sources and the pages' folders at the same paths (shared storage).
# A task whose page and media files already exist skips its record, so a resubmission of the whole
# array redoes only the records that failed; a failed record leaves nothing partial behind, and -y lets a
# record that runs again replace what a task killed outright may have left (off a terminal the host would
# otherwise refuse to overwrite).
#SBATCH --job-name=vadirozev-publish
#SBATCH --cpus-per-task=4
#SBATCH --output=vadirozev-publish-%A_%a.log

set -euo pipefail
job_file=${1:?usage: sbatch --array=0-N publish-array.sbatch JOBFILE}
# The host's core budget: the cores Slurm gave this task, not the node's count.
exec "${VADIROZEV:-vadirozev}" publish --job "$job_file" --item slurm --skip-done -y \
  --threads "${SLURM_CPUS_PER_TASK:-1}"

